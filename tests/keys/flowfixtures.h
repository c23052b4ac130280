#pragma once

// Fixtures of the key-manager and cache tests: a software certificate record
// whose key is stored under a master password, and a SoftHSM2 token holding
// a key and an ICP-Brasil certificate.

#include "certmaker.h"
#include "dao/certificatedao.h"
#include "softhsmtoken.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace flowfixtures {

inline const QString kTokenLabel = QStringLiteral("OSM TOKEN");
inline const QByteArray kPin = "123456";
inline const QByteArray kSoPin = "87654321";
inline const QString kTokenCertSerial = QStringLiteral("0A1B2C3D");
inline const QString kNoKeyCertSerial = QStringLiteral("0B0B0B");

// A software certificate as the certificate table keeps it, its key encrypted
// under masterPassword. The key stays in *key for checking signatures.
CertificateDAO softwareRecord(const QString &masterPassword, certmaker::PkeyPtr *key = nullptr);
// The same for a key and certificate profile of the test's own.
CertificateDAO softwareRecord(EVP_PKEY *key, const certmaker::CertificateSpec &profile, const QString &masterPassword);

// A token with a key and certificate (kTokenCertSerial) and a certificate
// without key (kNoKeyCertSerial); the token's serial as the library reports it.
struct Token
{
    std::unique_ptr<SoftHsmToken> hsm;
    certmaker::PkeyPtr key;
    QString serial;
    QString error;
};
Token makeToken();

// The record of a token certificate, served by module (a library file name).
CertificateDAO tokenRecord(const Token &token, const QString &module, const QString &certificateSerial);

// Whether signature (base64) is the PKCS#1 v1.5 signature of digest (raw) by key.
bool verifies(EVP_PKEY *key, const QByteArray &digest, const QString &signature);
// Base64 SHA-256 of text.
QByteArray digestOf(const QByteArray &text);

} // namespace flowfixtures
