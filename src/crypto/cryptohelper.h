#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <openssl/evp.h>

// A random generator seeded from OpenSSL's at construction; make one per use.
class CryptoHelper
{
public:
    CryptoHelper();

    // A text of letters and digits whose length lies in [minLength, maxLength).
    QString randomString(int minLength, int maxLength);

private:
    QRandomGenerator m_generator;
};

// EVP_BytesToKey (AES-256-CBC, SHA-1, 100 rounds) over the password's UTF-8
// bytes, as many of them as the password has UTF-16 code units, with the first
// 8 bytes of the salt's UTF-8 form. False when the salt is shorter than 8 bytes.
bool deriveKeyAndIv(const QString &password, const QString &salt, QByteArray &key, QByteArray &iv);

// AES-256-CBC (PKCS#7 padding) of the plain text's UTF-8 bytes; empty on failure.
QByteArray encryptWithPassword(const QString &plain, const QString &password, const QString &salt);

// The inverse of encryptWithPassword; a null text on failure (a wrong password as a rule).
QString decryptWithPassword(const QByteArray &cryptogram, const QString &password, const QString &salt);

// Signs a base64 SHA-256 digest with an RSA key as PKCS#1 v1.5 (DigestInfo
// naming SHA-256, the digest not hashed again). Answers 0 and writes the base64
// signature to out; answers 1 and leaves out alone when the hash is not base64
// of exactly 32 bytes, the key is not RSA or signing fails.
int signHashWithKey(const QString &hash, EVP_PKEY *key, QString &out);
