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
    if (!key || EVP_PKEY_up_ref(key) != 1)
        return nullptr;
    std::shared_ptr<UnlockedKey> handle(new UnlockedKey);
    handle->m_key = key;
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
    releaseTokenKey();
    EVP_PKEY_free(m_key);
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
        return signHashWithKey(hash, m_key, out);
    // The login this key holds keeps the token's objects alive; should they
    // have gone all the same, the key is looked up once more.
    if (m_tokenKey && signHashWithKey(hash, m_tokenKey, out) == 0)
        return 0;
    releaseTokenKey();
    try {
        SmartCardReader *tokenReader = reader();
        SmartCard *card = tokenReader ? tokenReader->smartCard() : nullptr;
        PKCS11_CERT *certificate = card ? card->certificateBySerial(m_certificateSerial) : nullptr;
        if (!certificate) {
            qWarning() << "Token key unavailable: token or certificate gone";
            return 1;
        }
        m_tokenKey = card->privateKey(certificate);
        return signHashWithKey(hash, m_tokenKey, out);
    } catch (const P11Error &e) {
        qWarning() << "Token key unavailable:" << e.message;
        return 1;
    }
}

void UnlockedKey::releaseTokenKey() const
{
    if (m_tokenKey)
        EVP_PKEY_free(m_tokenKey);
    m_tokenKey = nullptr;
}
