#pragma once

#include <QString>

// The stored proof of the master password: the settings password_checker
// (base64 of an AES-256-CBC cryptogram) and salt.
struct MasterPasswordCheck
{
    QString passwordChecker;
    QString salt;
};

// A new check value for the password: a random token of 100 to 149 letters,
// "token:base64(SHA-256(token))" encrypted under the password and a random
// salt of 20 to 39 letters.
MasterPasswordCheck makeMasterPasswordCheck(const QString &password);

// True when the password opens the check value and its token matches its digest.
// An empty check value (no master password registered) is never matched.
bool verifyMasterPassword(const QString &password, const QString &passwordChecker, const QString &salt);
