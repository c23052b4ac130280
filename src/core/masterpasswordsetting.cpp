/*
 * Derives a check value and salt from the master password and stores both through Config.
 */
#include "core/masterpasswordsetting.h"

#include "core/config.h"
#include "crypto/masterpassword.h"

bool registerMasterPassword(const QString &password)
{
    const MasterPasswordCheck check = makeMasterPasswordCheck(password);
    // An empty check value counts as failure and leaves the stored pair untouched.
    if (check.passwordChecker.isEmpty())
        return false;
    const bool checkerWritten = Config::setValue(QStringLiteral("password_checker"), check.passwordChecker);
    const bool saltWritten = Config::setValue(QStringLiteral("salt"), check.salt);
    return checkerWritten && saltWritten;
}
