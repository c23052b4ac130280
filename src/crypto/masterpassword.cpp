/*
 * Proves a master password without storing it: a random token and its digest are encrypted under
 * the password, and checking means decrypting and comparing the two again.
 */
#include "crypto/masterpassword.h"

#include "crypto/cryptohelper.h"

#include <QCryptographicHash>
#include <QStringList>

namespace {

QString tokenDigest(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toBase64());
}

} // namespace

MasterPasswordCheck makeMasterPasswordCheck(const QString &password)
{
    CryptoHelper helper;
    const QString token = helper.randomString(100, 150);
    MasterPasswordCheck check;
    check.salt = helper.randomString(20, 40);
    const QByteArray cryptogram =
        encryptWithPassword(token + QLatin1Char(':') + tokenDigest(token), password, check.salt);
    check.passwordChecker = QString::fromLatin1(cryptogram.toBase64());
    return check;
}

bool verifyMasterPassword(const QString &password, const QString &passwordChecker, const QString &salt)
{
    if (passwordChecker.isEmpty())
        return false;
    const QString plain = decryptWithPassword(QByteArray::fromBase64(passwordChecker.toLatin1()), password, salt);
    if (plain.isEmpty())
        return false;
    // The token is made of letters and base64 has no colon, so a real check value splits into
    // exactly two parts. Garbage from a wrong password is turned away here or by the digest
    // comparison.
    const QStringList parts = plain.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    return tokenDigest(parts.at(0)) == parts.at(1);
}
