#include "keys/a1manager.h"

#include "crypto/errors.h"
#include "crypto/x509manager.h"
#include "core/utils.h"

#include <QDebug>

A1Manager::A1Manager(const CertificateDAO &certificate, const QString &title, QObject *parent)
    : CertificateManager(certificate, title, parent)
{
}

void A1Manager::authenticate()
{
    Utils::instance()->askPassword(this, SLOT(loadPassword(QString)), QStringLiteral("Digite a senha mestra."), m_title,
                                   m_requester);
}

void A1Manager::requestPassword()
{
    authenticate();
}

void A1Manager::loadPassword(QString password)
{
    if (isRejection(password)) {
        qDebug() << "Reject button click onload";
        emit cancel();
        return;
    }
    std::unique_ptr<KeyPair> pair;
    try {
        // The pair only proves the password here and is destroyed on return, which is why
        // getPrivateKey has to load it again.
        pair = X509Manager::instance()->loadKeyPair(m_certificate.certificate, m_certificate.pkey, password);
    } catch (const PasswordError &e) {
        qDebug() << "A1Manager::loadPassword Senha inválida";
        // Giving up here is a cancel, so the caller is never left waiting.
        Utils::instance()->showWrongPassword(e.message, true, m_title, this, SLOT(resetPasswordDialog()),
                                             SLOT(closeConnection()), SLOT(authenticate()));
        // No signal has gone out yet; the slots given to the dialog bring the final result.
        return;
    }
    if (pair) {
        emit certificatePassword(password);
        return;
    }
    // A null pair, unlike a PasswordError, offers no retry: the caller learns of it through
    // wrongPassword.
    Utils::instance()->closeLoadingDialog();
    emit wrongPassword();
}

std::shared_ptr<UnlockedKey> A1Manager::getPrivateKey(QString password)
{
    std::unique_ptr<KeyPair> pair =
        X509Manager::instance()->loadKeyPair(m_certificate.certificate, m_certificate.pkey, password);
    if (!pair) {
        emit wrongPassword();
        return nullptr;
    }
    std::shared_ptr<UnlockedKey> key = UnlockedKey::software(pair->privateKey.get());
    emit certificatePassword(password);
    return key;
}

void A1Manager::closeConnection()
{
    qDebug() << "Usuario cancelou, fechando conexão";
    emit cancel();
}

void A1Manager::askToResetMasterPassword(QObject *receiver, const QString &title)
{
    qInfo() << "Resetando senha mestra para assinatura com certificado A1";
    // The slots are looked up by name at run time, so a receiver has to declare both
    // resetPassword() and requestPassword() as slots; the compiler does not check this.
    Utils::instance()->showWarning(
        QStringLiteral("Reiniciar a senha mestra irá APAGAR os certificados salvos e será preciso importá-los "
                       "novamente. Deseja continuar?"),
        true, title, receiver, SLOT(resetPassword()), SLOT(requestPassword()), true, QStringLiteral("Ok"),
        QStringLiteral("Cancelar"));
}

void A1Manager::resetMasterPassword(const QString &title, QObject *receiver)
{
    Utils::instance()->resetMasterPassword();
    Utils::instance()->showWarning(QStringLiteral("Realize a importação dos certificados novamente."), false, title,
                                   receiver, nullptr, nullptr, true, QStringLiteral("Ok"), QStringLiteral("Cancelar"));
}

void A1Manager::resetPasswordDialog()
{
    askToResetMasterPassword(this, m_title);
}

void A1Manager::resetPassword()
{
    resetMasterPassword(m_title);
    // The stored key is gone with the reset: nothing is left to unlock.
    emit cancel();
}
