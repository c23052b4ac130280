/*
 * Obtains the private key for a software certificate and hands over to startPhase1. start tries
 * the user's store, then the unlocked-key cache, and finally asks for the master password, whose
 * answer arrives in loadPrivateKey. The popups answer through slots, so the flow may have ended in
 * the meantime; each such slot checks hasEnded first.
 */
#include "flows/a1signerflow.h"

#include "core/utils.h"
#include "crypto/errors.h"
#include "keys/a1manager.h"
#include "keys/tokenmanager.h"
#include "keys/unlockedkey.h"

#include <QDebug>

void A1SignerFlow::start(CertificateDAO certificate, bool driverSign)
{
    this->driverSign = driverSign;
    qInfo() << "Assinando com certificado A1";
    if (signWithStoreKey(certificate))
        return;
    qInfo() << "Signature with signer certificate";
    this->certificate = certificate;
    const std::shared_ptr<UnlockedKey> cached = TokenManager::instance()->get(certificate.serial);
    // Cached token keys are passed over, since this flow works only with software keys.
    if (cached && !cached->isToken()) {
        privateKey = cached;
        startPhase1();
        return;
    }
    requestPassword();
}

void A1SignerFlow::requestPassword()
{
    if (hasEnded())
        return;
    qInfo() << "Solicitando senha mestra para assinatura com certificado A1";
    Utils::instance()->askPassword(this, SLOT(loadPrivateKey(QString)), QStringLiteral("Digite a senha mestra."),
                                   company);
}

void A1SignerFlow::loadPrivateKey(QString pass)
{
    if (hasEnded())
        return;
    // Tested before the password is used, so that a cancelled dialog is not treated as a wrong
    // password.
    if (isRejection(pass)) {
        cancelSignature();
        return;
    }
    std::shared_ptr<UnlockedKey> key;
    try {
        // A wrong password throws and leads to a popup offering reset, cancel or another try; a
        // null key means failure and ends the flow.
        key = A1Manager(certificate, company).getPrivateKey(pass);
    } catch (const PasswordError &e) {
        qInfo() << "Senha Mestra inválida";
        // Giving up at this popup ends the signature.
        Utils::instance()->showWrongPassword(e.message, true, company, this, SLOT(resetPasswordDialog()),
                                             SLOT(cancelSignature()), SLOT(requestPassword()));
        return;
    }
    // No key: the stored certificate could not be read (its reader has warned).
    if (!key) {
        Utils::instance()->closeLoadingDialog();
        reportFailure();
        return;
    }
    // With a duration of zero the key serves this signature only, and the next one asks for the
    // password again.
    if (unlockDuration() > 0)
        TokenManager::instance()->put(certificate.serial, key, unlockDuration());
    privateKey = key;
    startPhase1();
}

void A1SignerFlow::resetPasswordDialog()
{
    if (hasEnded())
        return;
    A1Manager::askToResetMasterPassword(this, company);
}

void A1SignerFlow::resetPassword()
{
    if (hasEnded())
        return;
    A1Manager::resetMasterPassword(company, this);
    // The stored key went with the reset: there is nothing left to sign with.
    reportFailure();
}
