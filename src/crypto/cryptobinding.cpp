// The crypto code's ties to the settings and to the popup bridge.
#include "crypto/cryptobinding.h"

#include "core/config.h"
#include "crypto/masterpassword.h"
#include "crypto/x509manager.h"
#include "ui/utils.h"

bool Utils::checkMasterPassword(const QString &password)
{
    return verifyMasterPassword(password, Config::value(QStringLiteral("password_checker")).toString(),
                                Config::value(QStringLiteral("salt")).toString());
}

bool registerMasterPassword(const QString &password)
{
    const MasterPasswordCheck check = makeMasterPasswordCheck(password);
    if (check.passwordChecker.isEmpty())
        return false;
    const bool checkerWritten = Config::setValue(QStringLiteral("password_checker"), check.passwordChecker);
    const bool saltWritten = Config::setValue(QStringLiteral("salt"), check.salt);
    return checkerWritten && saltWritten;
}

void installCryptoPopups()
{
    X509Manager::setWarningHandler([](const QString &message, const QString &title) {
        Utils::instance()->showWarning(message, true, title, nullptr, nullptr, nullptr, true,
                                       QStringLiteral("Ok"), QStringLiteral("Cancelar"));
    });
}

namespace {
// This file is linked whenever the popup bridge is (it defines one of its
// members), so the warnings reach the user without start-up having to ask.
[[maybe_unused]] const bool popupsInstalled = (installCryptoPopups(), true);
}
