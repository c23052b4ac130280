#pragma once

// Shared pieces of the flow tests: a fresh home pointed at the fake service,
// certificates of every kind, signatures registered at the service and a
// watch on what a flow reports.

#include "certmaker.h"
#include "certstore.h"
#include "fakeservice.h"
#include "logcapture.h"
#include "recordingutils.h"
#include "testhome.h"
#include "zeptest.h"

#include "core/config.h"
#include "crypto/x509manager.h"
#include "dao/certificatedao.h"
#include "dao/tokendao.h"
#include "flows/signerflow.h"
#include "keys/tokenmanager.h"
#include "network/zepclient.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace flowtest {

inline const QString kCloudSerial = QStringLiteral("5A5A0001");
inline const QString kCloudHolder = QStringLiteral("52998224725");

// Warnings shown so far, oldest first.
inline QList<RecordingUtils::Popup> warnings()
{
    QList<RecordingUtils::Popup> found;
    for (const RecordingUtils::Popup &popup : popups().popups()) {
        if (popup.kind == QLatin1String("warning"))
            found << popup;
    }
    return found;
}

inline int countOf(const QString &kind)
{
    int count = 0;
    for (const RecordingUtils::Popup &popup : popups().popups())
        count += popup.kind == kind ? 1 : 0;
    return count;
}

inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// A home of its own (database, settings, certificate store, no smart-card
// service) whose service address is the fake service's.
inline Config *freshHome(QSqlDatabase &handle, const QTemporaryDir &root, FakeService &service)
{
    qputenv("OSMIRANDEL_PLATFORM_ROOT", root.path().toUtf8());
    qputenv("PCSCLITE_CSOCK_NAME", (root.path() + QStringLiteral("/no-pcscd")).toUtf8());
    Config *config = TestHome::freshConfig(handle);
    config->setHost(service.url());
    config->setLogDebug(true);
    return config;
}

// Once per test program: the log kept, the fake service started, a fresh
// home pointed at it and the recording bridge installed.
inline bool prepare(QSqlDatabase &handle, const QTemporaryDir &root, FakeService &service)
{
    LogCapture::install(true);
    if (!root.isValid() || !service.start())
        return false;
    freshHome(handle, root, service);
    popups();
    return true;
}

inline void setUnlockDuration(int minutes)
{
    Config::setValue(QStringLiteral("save_password_duration_in_minutes"), QString::number(minutes));
}

// A key with its ICP-Brasil certificate.
struct Signer
{
    certmaker::PkeyPtr key;
    certmaker::X509Ptr certificate;
    QString pem;
};

inline Signer makeSigner(const QString &name, const QString &cpf, const QByteArray &serialHex)
{
    Signer signer;
    signer.key = certmaker::makeRsaKey();
    certmaker::CertificateSpec profile = certmaker::icpCertificate(name, cpf);
    profile.serialHex = serialHex;
    signer.certificate = certmaker::makeCertificate(signer.key.get(), profile);
    signer.pem = X509Manager::instance()->certificatePem(signer.certificate.get());
    return signer;
}

// A software certificate of the certificate table, its key under the master password.
inline CertificateDAO databaseRecord(const Signer &signer, const QString &masterPassword)
{
    CertificateDAO record;
    record.fillFromX509(signer.certificate.get());
    record.certificate = signer.pem;
    record.pkey = X509Manager::instance()->privateKeyPem(signer.key.get(), masterPassword);
    record.type = QStringLiteral("A1");
    return record;
}

// The signer's certificate and key in the user's store.
inline bool importIntoStore(const Signer &signer)
{
    const QByteArray pfx = certmaker::makePkcs12(signer.key.get(), signer.certificate.get(), "x");
    return platform::CertStore::openCurrentUser()->importPkcs12(std::vector<unsigned char>(pfx.begin(), pfx.end()),
                                                                "x");
}

// A cloud certificate as the import keeps it.
inline CertificateDAO cloudRecord(const QString &psc = QStringLiteral("VIDAAS"))
{
    CertificateDAO record;
    record.serial = kCloudSerial;
    record.common_name = QStringLiteral("LOJA DA ESQUINA");
    record.identifier = kCloudHolder;
    record.type = QStringLiteral("HSM");
    record.psc = psc;
    record.certificate = QStringLiteral("MIIBcloud");
    record.validity = QDateTime::currentDateTimeUtc().addYears(1);
    return record;
}

inline QString digestOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64());
}

// A signature the service registered for signer: its code.
inline QString registerSignature(const QString &signer, SignatureStandard standard = CADES,
                                 const QString &hash = digestOf("documento"))
{
    ZepClient client;
    QSignalSpy token(&client, SIGNAL(getClientTokenFinished(QString)));
    client.getClientToken(QStringLiteral("OSMIRANDEL_SIGNER"));
    if (!token.wait(10000))
        return QString();
    QSignalSpy link(&client, SIGNAL(prepareSignerFinished(QString)));
    client.prepareSigner(token.at(0).at(0).toString(), signer, hash, standard);
    if (!link.wait(10000))
        return QString();
    return ZepClient::extractCode(link.at(0).at(0).toString());
}

// The redirect of the provider's page at address, as the browser would follow it.
inline bool answerProviderPage(FakeService &service, const QUrl &address)
{
    auto *client = qobject_cast<ZepClient *>(Config::instance()->pendingOAuthClient.data());
    const QString redirect = service.visit(address);
    if (!client || redirect.isEmpty())
        return false;
    client->receiveSignerOauthUri(redirect);
    return true;
}

// A signing token of the provider for a signature registered at the service.
inline QString providerToken(FakeService &service)
{
    const QString code = registerSignature(kCloudHolder, RAW);
    BrowserStandIn browser;
    ZepClient client;
    QSignalSpy tokens(&client, SIGNAL(oauthTokenFinished(TokenResponse)));
    client.authorizeSigner(code, PscType::VIDAAS, kCloudHolder, 600, signature_session);
    if (browser.opened.isEmpty())
        return QString();
    client.receiveSignerOauthUri(service.visit(browser.opened.first()));
    if (!tokens.wait(10000))
        return QString();
    return tokens.at(0).at(0).value<TokenResponse>().access_token;
}

// What a flow reported.
struct FlowReport
{
    int successes = 0;
    int failures = 0;
    SignatureResponse response;

    int reports() const { return successes + failures; }

    void watch(SignerFlow *flow)
    {
        QObject::connect(flow, &SignerFlow::successfullySigned, [this](SignatureResponse response) {
            ++successes;
            this->response = response;
        });
        QObject::connect(flow, &SignerFlow::erroSigning, [this] { ++failures; });
    }
};

// The form items of a recorded request, by name.
inline QMap<QString, QString> formOf(const QJsonObject &record)
{
    QMap<QString, QString> items;
    for (const auto &item : FakeService::pairs(record.value("form")))
        items.insert(item.first, item.second);
    return items;
}

// The records of the service's requests, in order: their paths.
inline QStringList requestPaths(FakeService &service)
{
    QStringList paths;
    for (const QJsonValue &record : service.requests()) {
        if (record.toObject().value("kind").toString() == QLatin1String("http"))
            paths << record.toObject().value("path").toString();
    }
    return paths;
}

} // namespace flowtest
