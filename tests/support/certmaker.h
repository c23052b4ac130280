#pragma once

// Test fixtures made on the fly: RSA keys, ICP-Brasil certificates, PEM texts
// and PKCS#12 files in modern and legacy encryption. Nothing is read from disk.
//
//   auto key = certmaker::makeRsaKey();
//   certmaker::CertificateSpec profile = certmaker::icpCertificate("MARIA DE SOUZA", "12345678901");
//   profile.serialHex = "0A1B2C";
//   auto cert = certmaker::makeCertificate(key.get(), profile);
//   certmaker::writeFile(path, certmaker::makePkcs12(key.get(), cert.get(), "secret"));

#include "opensslowners.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace certmaker {

using openssl::PkeyPtr;
using openssl::X509Ptr;

// A fresh RSA key (public exponent 65537).
PkeyPtr makeRsaKey(int bits = 2048);
// A fresh EC key on P-256, for "not an RSA key" cases.
PkeyPtr makeEcKey();

// ASN.1 string type of a name attribute or other-name value.
enum class StringType { Utf8, Printable, Ia5, Bmp, Octet };

// One attribute of a distinguished name; field is a short name ("CN", "OU")
// or a dotted object identifier.
struct NameEntry
{
    QString field;
    QString value;
    StringType type = StringType::Utf8;
};

// One subjectAltName otherName.
struct OtherName
{
    QString oid;
    QString value;
    StringType type = StringType::Octet;
};

// ICP-Brasil natural-person data (2.16.76.1.3.1): birth date "ddMMyyyy" (8),
// CPF (11), then NIS (11), RG (15) and issuing body with state (6), which
// default to zeros.
OtherName cpfOtherName(const QString &cpf, const QString &birthDate = QStringLiteral("01011980"),
                       StringType type = StringType::Octet, const QString &rest = QString(32, QLatin1Char('0')));
// ICP-Brasil company number (2.16.76.1.3.3), the whole value.
OtherName cnpjOtherName(const QString &cnpj, StringType type = StringType::Octet);

// ICP-Brasil policy object identifiers are one arc below these.
inline const char *const kPolicyA1 = "2.16.76.1.2.1";
inline const char *const kPolicyA3 = "2.16.76.1.2.3";
inline const char *const kPolicyA4 = "2.16.76.1.2.4";

struct CertificateSpec
{
    QList<NameEntry> subject;
    // Ignored when issuerCertificate is set (its subject is the issuer then).
    QList<NameEntry> issuer = {{QStringLiteral("C"), QStringLiteral("BR"), StringType::Printable},
                               {QStringLiteral("O"), QStringLiteral("ICP-Brasil")},
                               {QStringLiteral("CN"), QStringLiteral("AC TESTE")}};
    // Serial as hex digits; empty: 16 random bytes.
    QByteArray serialHex;
    // Validity in UTC; null: one day ago and one year ahead.
    QDateTime notBefore;
    QDateTime notAfter;
    // Raw ASN.1 time texts overriding the above: 13 characters ("491231235959Z")
    // make a UTCTime, 15 ("20491231235959Z") a GeneralizedTime.
    QByteArray notBeforeText;
    QByteArray notAfterText;
    QList<OtherName> otherNames;
    // Certificate policy identifiers; empty: no policy extension.
    QStringList policies;
    bool ca = false;
    // Signs the certificate; null: the subject's own key.
    EVP_PKEY *issuerKey = nullptr;
    X509 *issuerCertificate = nullptr;
};

// An end-entity ICP-Brasil certificate: C=BR, O=ICP-Brasil, OU "Pessoa Fisica A1",
// CN "NAME:CPF", the CPF other-name, policy 2.16.76.1.2.1.9, issuer "AC TESTE".
CertificateSpec icpCertificate(const QString &name, const QString &cpf);
// A CA certificate named commonName (O=ICP-Brasil), self-signed unless issuerKey is set.
CertificateSpec caCertificate(const QString &commonName);

// Builds and signs (SHA-256) the certificate for subjectKey; null on failure.
X509Ptr makeCertificate(EVP_PKEY *subjectKey, const CertificateSpec &profile);

QByteArray certificatePem(const X509 *cert);
QByteArray certificateDer(const X509 *cert);
// PKCS#8 PEM: clear when passPhrase is empty, else encrypted with AES-256-CBC.
QByteArray privateKeyPem(EVP_PKEY *key, const QByteArray &passPhrase = QByteArray());

enum class Pkcs12Encryption {
    Modern, // AES-256-CBC with PBKDF2, HMAC-SHA256 MAC
    Legacy, // 3DES key bag, RC2-40 certificates, HMAC-SHA1 MAC (older tools)
};

// A PKCS#12 file; key or certificate may be null to leave that part out.
// Legacy files are written through a private OpenSSL context, so the process's
// own provider set stays as the code under test leaves it.
QByteArray makePkcs12(EVP_PKEY *key, X509 *certificate, const QByteArray &password,
                      Pkcs12Encryption encryption = Pkcs12Encryption::Modern,
                      const QList<X509 *> &chain = QList<X509 *>());

// Whether signature is the RSA PKCS#1 v1.5 signature of the SHA-256 digest
// under the certificate's public key, or under key.
bool verifySignature(X509 *certificate, const QByteArray &digest, const QByteArray &signature);
bool verifySignature(EVP_PKEY *key, const QByteArray &digest, const QByteArray &signature);

bool writeFile(const QString &path, const QByteArray &data);

} // namespace certmaker
