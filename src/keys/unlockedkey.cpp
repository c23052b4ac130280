#include "keys/unlockedkey.h"

#include "crypto/cryptohelper.h"
#include "crypto/errors.h"
#include "keys/tokenlogin.h"
#include "smartcard/p11core.h"
#include "smartcard/smartcard.h"
#include "smartcard/smartcardreader.h"

#include <QDebug>

std::shared_ptr<UnlockedKey> UnlockedKey::software(EVP_PKEY *key)
{
    openssl::PkeyPtr reference = openssl::newReference(key);
    if (!reference)
        return nullptr;
    std::shared_ptr<UnlockedKey> handle(new UnlockedKey);
    handle->m_key = std::move(reference);
    return handle;
}

std::shared_ptr<UnlockedKey> UnlockedKey::token(std::unique_ptr<P11Core> core, std::shared_ptr<TokenLogin> login,
                                                const QString &certificateSerial)
{
    if (!core || !login)
        return nullptr;
    std::shared_ptr<UnlockedKey> handle(new UnlockedKey);
    handle->m_core = std::move(core);
    handle->m_login = std::move(login);
    handle->m_certificateSerial = certificateSerial;
    return handle;
}

UnlockedKey::~UnlockedKey()
{
    // Before the login and the library that the token key lives on.
    m_tokenKey.reset();
    m_key.reset();
    // The core (module holder) goes before the login, which logs the token out
    // when nobody else holds it; the login keeps the module loaded until then.
    m_core.reset();
    m_login.reset();
}

SmartCardReader *UnlockedKey::reader() const
{
    if (!m_core || !m_login || !m_login->isActive())
        return nullptr;
    SmartCardReader *found = m_core->readerBySerial(m_login->tokenSerial());
    return found && found->slotId() == m_login->slotId() && found->isLoggedInUser() ? found : nullptr;
}

int UnlockedKey::signHash(const QString &hash, QString &out) const
{
    if (m_key)
        return signHashWithKey(hash, m_key.get(), out);
    // The login this key holds keeps the token's objects alive; should they
    // have gone all the same, the key is looked up once more.
    if (m_tokenKey && signHashWithKey(hash, m_tokenKey.get(), out) == 0)
        return 0;
    m_tokenKey.reset();
    try {
        SmartCardReader *tokenReader = reader();
        SmartCard *card = tokenReader ? tokenReader->smartCard() : nullptr;
        PKCS11_CERT *certificate = card ? card->certificateBySerial(m_certificateSerial) : nullptr;
        if (!certificate) {
            qWarning() << "Token key unavailable: token or certificate gone";
            return 1;
        }
        m_tokenKey = card->privateKey(certificate);
        return signHashWithKey(hash, m_tokenKey.get(), out);
    } catch (const P11Error &e) {
        qWarning() << "Token key unavailable:" << e.message;
        return 1;
    }
}
