/*
 * Guards a page by setting the authenticated flag, which callers read through isAuthenticated.
 * startAuthentication chooses between registering a first password and unlock, and unlock falls
 * back to askMasterPassword, whose answer arrives in checkMasterKey. Prompts answer through the
 * slots named to them, so a result may come after the call that asked for it. A wrong password
 * leads to another try or to the reset question.
 */
#include "flows/tokenizarbiometric.h"

#include "core/config.h"
#include "core/masterpasswordsetting.h"
#include "core/utils.h"
#include "dao/socertificatedao.h"

#include <QDebug>
#include <QUuid>

namespace {

// A refusal arrives through the same string argument as a password, so the callbacks compare with
// this text before they use the answer.
const QString kRejected = QStringLiteral("rejectedButton");

// Lower case lets the case-sensitive searches below match: "Windows" becomes "windows".
QString systemEdition()
{
    return Config::getSystemEditionText().toLower();
}

} // namespace

tokenizarBiometric::tokenizarBiometric(QString, QString, QString, bool, QObject *parent) : QObject(parent) {}

void tokenizarBiometric::loadPrivateKey(QString) {}

void tokenizarBiometric::authenticate(bool)
{
    startAuthentication();
}

// The wrong-password dialog names this slot for another try, so a retry goes through the whole
// decision again and not straight to the prompt.
void tokenizarBiometric::authenticate()
{
    startAuthentication();
}

void tokenizarBiometric::startAuthentication()
{
    // With an empty password_checker there is no password to check an answer against, so the user
    // is asked to choose one and unlock is not reached in this call.
    if (Config::value(QStringLiteral("password_checker")).toString().isEmpty()) {
        qInfo() << "Primeira tokenização: cadastre a Senha OTP";
        Utils::instance()->askNewPassword(
            this, SLOT(masterKeyCallback(QString, bool)),
            QStringLiteral("Como esta é sua primeira tokenização, será necessário cadastrar uma nova senha OTP"), false,
            QStringLiteral("Tokenização"));
        return;
    }
    unlock();
}

void tokenizarBiometric::unlock()
{
    const QString os = systemEdition();
    if (os.contains(QLatin1String("windows")) || os.contains(QLatin1String("mac"))) {
        const SOCertificateDAO registry;
        const QString stored = registry.readSecret();
        const QString kept = Config::instance()->SOPass();
        // Both copies have to exist and agree. With "a1" stored and "b2" kept, neither this branch
        // nor the next applies, and the master password is asked for.
        if (!stored.isEmpty() && stored == kept) {
            authenticated = true;
            return;
        }
        if (stored.isEmpty()) {
            const QString secret = QUuid::createUuid().toString(QUuid::WithoutBraces);
            registry.saveOtpSecret(secret);
            Config::instance()->setSOPass(secret);
            authenticated = true;
            return;
        }
        qInfo() << "Error in SO tokenization auth - continuing with master password";
    }
    askMasterPassword(os);
}

void tokenizarBiometric::askMasterPassword(const QString &os)
{
    // Expects os in lower case. The system changes only the wording; the answer goes to the same
    // slot either way.
    const bool masterWording = os.contains(QLatin1String("linux")) || os.contains(QLatin1String("ios"));
    Utils::instance()->askPassword(this, SLOT(checkMasterKey(QString)),
                                   masterWording ? QStringLiteral("Informe a senha mestra do Osmirandel.")
                                                 : QStringLiteral("Informe a senha OTP do Osmirandel."),
                                   QStringLiteral("Liberação da página Tokenizar"));
}

void tokenizarBiometric::requestPassword()
{
    askMasterPassword(systemEdition());
}

void tokenizarBiometric::checkMasterKey(QString password)
{
    // Tested first, so that a refusal ends in cancel and is not treated as a wrong password.
    if (password == kRejected) {
        closeConnection();
        return;
    }
    if (Utils::instance()->checkMasterPassword(password)) {
        authenticated = true;
        return;
    }
    Utils::instance()->showWrongPassword(QStringLiteral("Senha OTP inválida"), true, QStringLiteral("Liberação"), this,
                                         SLOT(resetPasswordDialog()), nullptr, SLOT(authenticate()));
}

void tokenizarBiometric::resetPasswordDialog()
{
    qInfo() << "Resetando senha mestra para importação de certificado";
    // The reset erases saved certificates, so it waits for this second confirmation and does not
    // follow directly from the wrong-password dialog.
    Utils::instance()->showWarning(QStringLiteral("Reiniciar a senha OTP irá APAGAR os certificados salvos e será "
                                                  "preciso importá-los novamente. Deseja continuar?"),
                                   true, QStringLiteral("Importação"), this, SLOT(resetPassword()),
                                   SLOT(requestPassword()), true, QStringLiteral("Ok"), QStringLiteral("Cancelar"));
}

void tokenizarBiometric::resetPassword()
{
    Utils::instance()->resetMasterPassword();
    // No receiver and no slots are given, so nothing follows this message, and the authenticated
    // flag keeps its value.
    Utils::instance()->showWarning(QStringLiteral("Realize a importação dos certificados novamente."), false,
                                   QStringLiteral("Importação"), nullptr, nullptr, nullptr, true, QStringLiteral("Ok"),
                                   QStringLiteral("Cancelar"));
}

// Matches the two arguments named in the askNewPassword slot; the flag is dropped, and the
// one-argument overload stores used_biometry as "false".
void tokenizarBiometric::masterKeyCallback(QString password, bool)
{
    masterKeyCallback(password);
}

void tokenizarBiometric::masterKeyCallback(QString password)
{
    if (password == kRejected) {
        closeConnection();
        return;
    }
    Config::setValue(QStringLiteral("used_biometry"), QStringLiteral("false"));
    registerMasterKey(password);
}

void tokenizarBiometric::registerMasterKey(QString password)
{
    if (!registerMasterPassword(password))
        qWarning() << "The master password could not be registered";
}

void tokenizarBiometric::closeConnection()
{
    qDebug() << "Usuario cancelou, fechando conexão";
    emit cancel();
}

void tokenizarBiometric::emitFinishedAuthentication()
{
    emit finishedAuthentication();
}
