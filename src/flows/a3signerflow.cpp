#include "flows/a3signerflow.h"

#include "core/utils.h"
#include "crypto/errors.h"
#include "keys/a3manager.h"
#include "keys/tokenmanager.h"
#include "keys/unlockedkey.h"
#include "smartcard/p11core.h"
#include "smartcard/smartcard.h"
#include "smartcard/smartcardreader.h"

#include <QDebug>

A3SignerFlow::A3SignerFlow(QString code, QString host, QString company, bool sync, QObject *parent)
    : DeviceSignerFlow(std::move(code), std::move(host), std::move(company), sync, parent)
{
}

// The key goes before the token access it came through.
A3SignerFlow::~A3SignerFlow()
{
    privateKey.reset();
    a3Manager.reset();
}

void A3SignerFlow::start(CertificateDAO certificate, bool driverSign)
{
    this->driverSign = driverSign;
    if (signWithStoreKey(certificate))
        return;
    this->certificate = certificate;
    try {
        const std::shared_ptr<UnlockedKey> cached = TokenManager::instance()->get(certificate.serial);
        // A software key cached under the same serial is ignored but stays in the cache; only a
        // token key that no longer matches is removed.
        if (cached && cached->isToken()) {
            if (reopenCachedToken(cached)) {
                privateKey = cached;
                // Confirms that the certificate and its key are still on the token before signing
                // starts. A failure throws to the handler below and ends the flow without asking
                // for a PIN.
                loadTokenKey();
                startPhase1();
                return;
            }
            // Another card in the reader, or its session gone: the PIN again.
            TokenManager::instance()->remove(certificate.serial);
        }
        // Comes before the PIN dialog, so a token that cannot be located is reported without the
        // user typing anything.
        openToken();
    } catch (const P11Error &e) {
        failOnToken(e.message);
        return;
    }
    openPasswordDialog();
}

bool A3SignerFlow::reopenCachedToken(const std::shared_ptr<UnlockedKey> &cached)
{
    SmartCardReader *reader = A3Manager::findReader(*cached->p11Core(), certificate);
    // Finding the certificate is not enough: the reader must be the very object the cached key
    // came through. The same card in another reader therefore needs its PIN again.
    return reader->smartCard()->certificateBySerial(certificate) && cached->reader() == reader;
}

void A3SignerFlow::openToken()
{
    a3Manager = std::make_unique<A3Manager>(certificate, company);
    a3Manager->locateToken();
}

void A3SignerFlow::openPasswordDialog()
{
    if (hasEnded())
        return;
    Utils::instance()->askPassword(this, SLOT(loadPrivateKey(QString)), QStringLiteral("Digite a senha do token."),
                                   company);
}

void A3SignerFlow::loadPrivateKey(QString pass)
{
    if (hasEnded())
        return;
    // A cancel never reaches the token as a PIN.
    if (isRejection(pass)) {
        cancelSignature();
        return;
    }
    if (!a3Manager)
        a3Manager = std::make_unique<A3Manager>(certificate, company);
    std::shared_ptr<UnlockedKey> key;
    try {
        key = a3Manager->getPrivateKey(pass);
    } catch (const P11Error &e) {
        failOnToken(e.message);
        return;
    }
    if (!key) {
        qInfo() << "Senha Errada!";
        Utils::instance()->showWarning(QStringLiteral("Senha inválida."), true, company, this,
                                       SLOT(openPasswordDialog()), SLOT(cancelSignature()), true, QStringLiteral("Ok"),
                                       QStringLiteral("Cancelar"));
        return;
    }
    // The unlock has found the certificate and its key on the token already.
    if (unlockDuration() > 0)
        TokenManager::instance()->put(certificate.serial, key, unlockDuration());
    privateKey = key;
    startPhase1();
}

void A3SignerFlow::loadTokenKey()
{
    SmartCardReader *reader = privateKey->reader();
    PKCS11_CERT *tokenCertificate = reader ? A3Manager::findCertificate(reader, certificate) : nullptr;
    if (!tokenCertificate)
        throw P11Error(0, QStringLiteral("Certificado não encontrado no token."));
    // Throws when the token has no key for the certificate.
    reader->smartCard()->privateKey(tokenCertificate);
}

void A3SignerFlow::failOnToken(const QString &message)
{
    // The loading dialog is closed before the warning appears. The warning has no slots attached,
    // so the failure is reported directly below whatever the user answers.
    Utils::instance()->closeLoadingDialog();
    Utils::instance()->showWarning(message, true, company, nullptr, nullptr, nullptr, true, QStringLiteral("Ok"),
                                   QStringLiteral("Cancelar"));
    reportFailure();
}
