#pragma once

#include "crypto/keypair.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

// Reads PKCS#12 files and stored key pairs and takes certificates apart into
// the fields of the certificate record. Process-wide, made on first use.
class X509Manager
{
public:
    // Shows a warning to the user (the application points it at the popup
    // bridge; until then warnings only reach the log).
    using WarningHandler = std::function<void(const QString &message, const QString &title)>;

    static X509Manager *instance();
    static void setWarningHandler(WarningHandler handler);

    // A new pair, or null when the file cannot be opened, is not PKCS#12 or
    // lacks its private key or user certificate (each warned about).
    // Throws PasswordError {1, "Senha do certificado inválida"} on a wrong password.
    std::unique_ptr<KeyPair> loadPkcs12(const QString &path, const QString &password);

    // A new pair from a stored certificate PEM and encrypted private-key PEM,
    // or null (with a warning) when the certificate cannot be read.
    // Throws PasswordError {1, "Senha inválida"} when the key cannot be read.
    std::unique_ptr<KeyPair> loadKeyPair(const QString &certificatePem, const QString &privateKeyPem,
                                         const QString &passPhrase);

    QString certificatePem(const X509 *certificate) const;
    // Encrypted PKCS#8 PEM (AES-256-CBC) under the pass phrase; empty on failure.
    QString privateKeyPem(EVP_PKEY *privateKey, const QString &passPhrase) const;

    // Attribute short name -> UTF-8 value; a repeated name keeps its last value.
    QMap<QString, QString> subjectEntries(const X509 *certificate) const;
    QMap<QString, QString> issuerEntries(const X509 *certificate) const;
    // The subject on one line as X509_NAME_print writes it.
    QString subjectText(const X509 *certificate) const;
    // The holder's CPF (2.16.76.1.3.1), else the CNPJ (2.16.76.1.3.3), else a null text.
    QString identifier(const X509 *certificate) const;
    // Upper-case hex of the serial's content bytes, leading zero bytes kept.
    QString serialHex(const X509 *certificate) const;
    // End of validity, in UTC; invalid when the time cannot be read.
    QDateTime notAfter(const X509 *certificate) const;

    int cpfNid() const { return m_cpfNid; }
    int cnpjNid() const { return m_cnpjNid; }

    // The date-time of an ASN.1 UTCTime or GeneralizedTime text, in UTC.
    static QDateTime asn1TimeToUtc(const ASN1_TIME *time);

private:
    X509Manager();
    void warn(const QString &message, const QString &title) const;

    int m_cpfNid = 0;
    int m_cnpjNid = 0;
};
