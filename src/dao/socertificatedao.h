#pragma once

#include "dao/certificatedao.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <openssl/x509.h>

#include "certstore.h"

#include <optional>

// The current user's "MY" certificate store and the registry secret of the
// one-time-password page. Holds constants only; each call opens the store.
class SOCertificateDAO
{
public:
    // Accepted ICP-Brasil policies (without their last arc); the second is A3.
    const QStringList acceptedPolicies{QStringLiteral("2.16.76.1.2.1"), QStringLiteral("2.16.76.1.2.3"),
                                       QStringLiteral("2.16.76.1.2.4")};
    const QString registryKey = QStringLiteral("SOFTWARE\\Osmirandel");
    const QString secretValueName = QStringLiteral("OtpPass");

    QList<CertificateDAO> findAll() const;
    CertificateDAO findBySerial(const QString &serial) const;
    // The base64 signature, or an empty (null when no such certificate) text.
    QString signHash(const QString &hash, const QString &serial) const;
    // The store key of the certificate with that serial, opened once for many
    // signatures; found tells whether the certificate is in the store at all.
    std::optional<platform::PrivateKey> openKey(const QString &serial, bool *found = nullptr) const;
    // The base64 signature of a base64 SHA-256 digest, or an empty text.
    static QString signHash(const platform::PrivateKey &key, const QString &hash);
    bool importPkcs12(const QString &fileUrl, const QString &password) const;

    // The listing's rule: the organisation contains "ICP-Brasil" (in that
    // letter case) and the policy text is an accepted one.
    bool isListed(const QString &organization, const QString &policy) const;
    bool isListed(const X509 *certificate) const { return isListed(organization(certificate), policies(certificate)); }

    static QString organization(const X509 *certificate);
    static QString policies(const X509 *certificate);
    static CertificateDAO toCertificateDAO(const X509 *certificate);

    bool saveOtpSecret(const QString &secret) const;
    QString readSecret() const;
};

// Binds a cloud certificate (base64 of DER) to the signing driver's provider.
bool importStoreCertificate(const QString &certificate, const QString &serial);
// Deletes one store copy of the certificate (base64 of DER).
bool removeStoreCertificate(const QString &certificate);
