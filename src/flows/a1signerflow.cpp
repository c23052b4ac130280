#include "flows/a1signerflow.h"

#include "core/utils.h"
#include "crypto/errors.h"
#include "crypto/x509manager.h"
#include "dao/socertificatedao.h"
#include "keys/tokenmanager.h"
#include "keys/unlockedkey.h"

#include <QDebug>

void A1SignerFlow::start(CertificateDAO certificate, bool driverSign)
{
    this->driverSign = driverSign;
    qInfo() << "Assinando com certificado A1";
    const CertificateDAO stored = SOCertificateDAO().findBySerial(certificate.serial);
    if (!stored.serial.isEmpty()) {
        qInfo() << "Signature with SO certificate - Windows";
        this->certificate = stored;
        useStore = true;
        startPhase1();
        return;
    }
    qInfo() << "Signature with signer certificate";
    this->certificate = certificate;
    const std::shared_ptr<UnlockedKey> cached = TokenManager::instance()->get(certificate.serial);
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
    if (isRejection(pass)) {
        cancelSignature();
        return;
    }
    std::unique_ptr<KeyPair> pair;
    try {
        pair = X509Manager::instance()->loadKeyPair(certificate.certificate, certificate.pkey, pass);
    } catch (const PasswordError &e) {
        qInfo() << "Senha Mestra inválida";
        // Giving up at this popup ends the signature.
        Utils::instance()->showWrongPassword(e.message, true, company, this, SLOT(resetPasswordDialog()),
                                             SLOT(cancelSignature()), SLOT(requestPassword()));
        return;
    }
    if (!pair) {
        Utils::instance()->closeLoadingDialog();
        reportFailure();
        return;
    }
    std::shared_ptr<UnlockedKey> key = UnlockedKey::software(pair->privateKey);
    if (unlockDuration() > 0)
        TokenManager::instance()->put(certificate.serial, key, unlockDuration());
    privateKey = key;
    startPhase1();
}

void A1SignerFlow::resetPasswordDialog()
{
    if (hasEnded())
        return;
    qInfo() << "Resetando senha mestra para assinatura com certificado A1";
    Utils::instance()->showWarning(
        QStringLiteral("Reiniciar a senha mestra irá APAGAR os certificados salvos e será preciso importá-los "
                       "novamente. Deseja continuar?"),
        true, company, this, SLOT(resetPassword()), SLOT(requestPassword()), true, QStringLiteral("Ok"),
        QStringLiteral("Cancelar"));
}

void A1SignerFlow::resetPassword()
{
    if (hasEnded())
        return;
    Utils::instance()->resetMasterPassword();
    Utils::instance()->showWarning(QStringLiteral("Realize a importação dos certificados novamente."), false, company,
                                   this, nullptr, nullptr, true, QStringLiteral("Ok"), QStringLiteral("Cancelar"));
    // The stored key went with the reset: there is nothing left to sign with.
    reportFailure();
}
