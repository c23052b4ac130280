/*
 * Connects the layers at start-up. The functions and lambdas here are handed to Utils, Config,
 * SystemReport, ZepClient and OtpUnlock, so that those can reach the models, flows and card
 * readers without depending on them. Their bodies run when a hook is called, so certificates are
 * read and cards scanned at that moment and not at installation. The last two functions work at
 * once on live objects: one links import requests to the import flow, the other queues expiry
 * warnings on the desktop bridge.
 */
#include "app/apphooks.h"

#include "core/config.h"
#include "core/systemreport.h"
#include "core/utils.h"
#include "core/otpunlock.h"
#include "dao/certificatedao.h"
#include "flows/importflow.h"
#include "flows/retrysingleton.h"
#include "flows/signaturecontroller.h"
#include "flows/tokenizarbiometric.h"
#include "models/certificadomodel.h"
#include "network/messagereceiver.h"
#include "network/zepclient.h"
#include "smartcard/pcscscan.h"
#include "ui/desktoputils.h"

#include <QDebug>

namespace {

QVector<QVariantMap> catalogueSummaries()
{
    QVector<QVariantMap> summaries;
    for (const CertificateDAO &record : CertificateDAO::findAll()) {
        summaries << QVariantMap{{QStringLiteral("certificate"), record.certificate},
                                 {QStringLiteral("name"), record.common_name},
                                 {QStringLiteral("type"), record.type},
                                 {QStringLiteral("validity"), record.validity},
                                 {QStringLiteral("identifier"), record.identifier},
                                 {QStringLiteral("psc"), record.psc}};
    }
    return summaries;
}

// One entry per valid token certificate, so a token with two certificates names its driver twice.
// An exception that loadTokenCertificates() does not handle itself ends here as an empty text.
QString tokenCardDrivers()
{
    try {
        QStringList drivers;
        for (const CertificateDAO &certificate : CertificateDAO::findValidTokenCertificates())
            drivers << certificate.token_driver;
        return drivers.join(QStringLiteral(", "));
    } catch (...) {
        qCritical() << "Erro getCardDriver";
        return QString();
    }
}

QString tokenCardAtrs()
{
    try {
        // The ATRs come straight from the scan and no driver library is opened, so a card without
        // a matching library is listed too.
        PCSCScan scan;
        scan.scan();
        return scan.atrs().join(QStringLiteral(", "));
    } catch (...) {
        qCritical() << "erro getTokenCardATR";
        return QString();
    }
}

} // namespace

void installPopupBridge()
{
    Utils::install(DesktopUtils::instance());
}

void installApplicationHooks()
{
    Utils::setCertificateEraser([] {
        CertificadoModel certificates;
        certificates.loadAll();
        certificates.deleteAll();
        certificates.stopTimer();
    });
    Config::setCatalogueSource(catalogueSummaries);
    // The expiry goes through a model, so the cloud certificate's store copy goes too.
    Config::setConnectionExpiryHandler([] {
        CertificadoModel model;
        model.removeConnectionCertificate();
    });
    SystemReport::setCardDriverSource(tokenCardDrivers);
    SystemReport::setTokenCardAtrSource(tokenCardAtrs);
    // After granted credits the service client signs the kept document again.
    ZepClient::setSignatureRetryHook({[] { return RetrySingleton::instance()->document; },
                                      [](const QUrl &document) {
                                          // Looked up at the moment of the retry and not captured
                                          // at installation, since the controller can be null or
                                          // can have changed by then.
                                          if (SignatureController *controller = RetrySingleton::instance()->controller)
                                              controller->signLocalDoc(document);
                                          else
                                              qWarning() << "No signature controller to retry the signature with";
                                      }});
    OtpUnlock::setFactory([](QObject *parent) -> OtpUnlocker * {
        return new tokenizarBiometric(QString(), QString(), QString(), true, parent);
    });
}

void connectImportLinks(MessageReceiver *receiver)
{
    // The receiver is also the context object, so the link ends when it is destroyed. Qt cannot
    // recognise a lambda as a duplicate connection: a second call with the same receiver would
    // start each import twice.
    QObject::connect(receiver, &MessageReceiver::importHsmRequested, receiver,
                     [](const QString &psc) { ImportFlow::instance()->importHsmCertificate(psc); });
}

void warnOfExpiringCertificates(int days)
{
    const QVector<CertificateDAO> ending =
        CertificateDAO::findExpiringWarned(QDateTime::currentDateTimeUtc().addDays(days));
    if (ending.isEmpty())
        return;
    DesktopUtils *bridge = DesktopUtils::instance();
    // The whole batch is queued before the first window is asked for, so the later certificates
    // are already waiting behind it.
    bridge->expiringWarningQueue().appendCertificates(ending);
    bridge->showNextExpiringWarning();
}
