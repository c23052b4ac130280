#pragma once

// What the flow tests share: a fresh home whose service is the fake, a
// catalogued certificate of the table and a provider's certificate as the
// discovery lists it.

#include "certmaker.h"
#include "fakeservice.h"
#include "logcapture.h"
#include "testhome.h"

#include "app/apphooks.h"

#include "core/config.h"
#include "core/startup.h"
#include "dao/certificatedao.h"

#include <QDateTime>
#include <QJsonObject>

namespace FlowFixture {

// Once per test program: the log captured, the application's hooks in
// place, the fake service started (with its gateway on gatewayPort).
inline bool prepare(FakeService &service, int gatewayPort = -1)
{
    LogCapture::install();
    installApplicationHooks();
    return service.start(gatewayPort);
}

// An empty home and database, Config talking to host (the fake's own
// address when empty), the fake forgetting what earlier tests did.
inline bool freshHome(QSqlDatabase &handle, FakeService &service, const QString &host = QString())
{
    TestHome::freshConfig(handle)->setHost(host.isEmpty() ? service.url() : host);
    return service.reset() && service.simulate({{"link_host", linkHost()}});
}

// A row of the certificate table, valid for a year.
inline CertificateDAO catalogue(const QString &serial, const QString &type, const QString &psc)
{
    CertificateDAO row;
    row.serial = serial;
    row.certificate =
        QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIBzTCCATagAwIBAgIUçã\n-----END CERTIFICATE-----\n");
    row.common_name = QStringLiteral("Maria de Souza");
    row.identifier = QStringLiteral("12345678901");
    row.validity = QDateTime::currentDateTimeUtc().addYears(1);
    row.type = type;
    row.psc = psc;
    return CertificateDAO::insert(row) ? row : CertificateDAO();
}

inline QString utcText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

// A provider's certificate: the discovery's entry and the certificate's DER.
struct CloudCertificate
{
    QJsonObject listing;
    QByteArray der;
};

// Valid that many days from now (negative: expired), signed with key.
inline CloudCertificate cloudCertificate(const QString &serial, int days, EVP_PKEY *key)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    certmaker::CertificateSpec profile =
        certmaker::icpCertificate(QStringLiteral("TITULAR ") + serial, QStringLiteral("12345678901"));
    profile.serialHex = serial.toLatin1();
    profile.notBefore = now.addDays(-400);
    profile.notAfter = now.addDays(days);
    const certmaker::X509Ptr certificate = certmaker::makeCertificate(key, profile);
    CloudCertificate made;
    made.der = certmaker::certificateDer(certificate.get());
    made.listing = QJsonObject{{"serial_number", serial},
                               {"subject_dn", "CN=TITULAR " + serial + ":12345678901,O=ICP-Brasil,C=BR"},
                               {"issuer_dn", "CN=AC TESTE,O=ICP-Brasil,C=BR"},
                               {"not_before", utcText(profile.notBefore)},
                               {"not_after", utcText(profile.notAfter)},
                               {"alias", "certificado " + serial},
                               {"status", "ACTIVE"},
                               {"certificate", QString::fromLatin1(made.der.toBase64())}};
    return made;
}

} // namespace FlowFixture
