/*
 * Builds the certificate records and the SoftHSM token that key tests work on, and checks the
 * signatures they produce. Software records take their certificate and encrypted key from
 * X509Manager, while token records just point to a token by serial and driver. makeToken must come
 * before tokenRecord, which copies the serial found there. digestOf and verifies share the Base64
 * form, so the result of one can be passed to the other.
 */
#include "flowfixtures.h"

#include "crypto/x509manager.h"
#include "tokenreader.h"

#include <QCryptographicHash>
#include <openssl/pem.h>

namespace flowfixtures {

CertificateDAO softwareRecord(const QString &masterPassword, certmaker::PkeyPtr *keyOut)
{
    certmaker::PkeyPtr key = certmaker::makeRsaKey();
    certmaker::CertificateSpec profile =
        certmaker::icpCertificate(QStringLiteral("ANA PEREIRA"), QStringLiteral("11122233344"));
    profile.serialHex = "A1A1A1";
    CertificateDAO record = softwareRecord(key.get(), profile, masterPassword);
    // The key is handed over last, because building the record still needs it. Without keyOut it
    // is freed on return.
    if (keyOut)
        *keyOut = std::move(key);
    return record;
}

// The caller keeps ownership of key; the record holds a PEM text of it encrypted with
// masterPassword.
CertificateDAO softwareRecord(EVP_PKEY *key, const certmaker::CertificateSpec &profile, const QString &masterPassword)
{
    certmaker::X509Ptr cert = certmaker::makeCertificate(key, profile);
    CertificateDAO record;
    record.fillFromX509(cert.get());
    record.certificate = X509Manager::instance()->certificatePem(cert.get());
    record.pkey = X509Manager::instance()->privateKeyPem(key, masterPassword);
    record.type = QStringLiteral("A1");
    return record;
}

// Does not throw or assert on a failed step: the reason goes into error, and the token comes back
// partly filled. Callers must look at error before using key or serial.
Token makeToken()
{
    Token token;
    token.hsm = std::make_unique<SoftHsmToken>();
    if (!token.hsm->isValid() || !token.hsm->initToken(kTokenLabel, kPin, kSoPin)) {
        token.error = token.hsm->lastError();
        return token;
    }
    token.key = certmaker::makeRsaKey();
    certmaker::CertificateSpec profile =
        certmaker::icpCertificate(QStringLiteral("MARIA DE SOUZA"), QStringLiteral("12345678901"));
    profile.serialHex = kTokenCertSerial.toLatin1();
    certmaker::X509Ptr cert = certmaker::makeCertificate(token.key.get(), profile);

    certmaker::PkeyPtr otherKey = certmaker::makeRsaKey();
    certmaker::CertificateSpec other =
        certmaker::icpCertificate(QStringLiteral("JOSE DA SILVA"), QStringLiteral("98765432100"));
    other.serialHex = kNoKeyCertSerial.toLatin1();
    certmaker::X509Ptr otherCert = certmaker::makeCertificate(otherKey.get(), other);

    // The id ties objects together: key and first certificate share "01", while nothing but a
    // certificate is stored under "02", which makes it the one without a key.
    if (!token.hsm->writeKey(kTokenLabel, kPin, token.key.get(), "01")
        || !token.hsm->writeCertificate(kTokenLabel, kPin, cert.get(), "01")
        || !token.hsm->writeCertificate(kTokenLabel, kPin, otherCert.get(), "02")) {
        token.error = token.hsm->lastError();
        return token;
    }
    // The serial as this process sees it; the core lets the module go again.
    P11Core core;
    core.findModule({QStringLiteral("softhsm2")});
    // The serial stays empty when no reader has the label, and error is set instead.
    if (SmartCardReader *reader = tokenReader(core, kTokenLabel))
        token.serial = reader->smartCard()->serial();
    else
        token.error = QStringLiteral("token not found");
    return token;
}

// The common name is the same for any certificateSerial, so the serial is what tells two such
// records apart.
CertificateDAO tokenRecord(const Token &token, const QString &module, const QString &certificateSerial)
{
    CertificateDAO record;
    record.serial = certificateSerial;
    record.common_name = QStringLiteral("MARIA DE SOUZA:12345678901");
    record.type = QStringLiteral("A3");
    record.token_serial = token.serial;
    record.token_driver = module;
    record.certificate = QStringLiteral("token");
    return record;
}

// The 32 bytes of the hash become 44 Base64 characters.
QByteArray digestOf(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toBase64();
}

// Decodes both digest and signature from Base64 before the check, so digest is expected in the
// form digestOf returns.
bool verifies(EVP_PKEY *key, const QByteArray &digest, const QString &signature)
{
    return certmaker::verifySignature(key, QByteArray::fromBase64(digest),
                                      QByteArray::fromBase64(signature.toLatin1()));
}

} // namespace flowfixtures
