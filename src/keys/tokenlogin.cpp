/*
 * Shares one login object per module and slot through a table of weak pointers, which by itself
 * keeps no login alive. hold reuses the object while its token serial still matches and otherwise
 * registers a new one; the destructor logs the token out if the login is still its own.
 */
#include "keys/tokenlogin.h"

#include "smartcard/smartcardreader.h"

#include <QDebug>
#include <QHash>
#include <QPair>
#include <openssl/err.h>

namespace {

using LoginKey = QPair<quintptr, unsigned long>;

QHash<LoginKey, std::weak_ptr<TokenLogin>> &holders()
{
    static QHash<LoginKey, std::weak_ptr<TokenLogin>> logins;
    return logins;
}

// A slot id is unique only within its module, so slot 0 of two modules needs two keys.
LoginKey keyOf(const P11Module *module, unsigned long slotId)
{
    return qMakePair(reinterpret_cast<quintptr>(module), slotId);
}

} // namespace

TokenLogin::TokenLogin(std::shared_ptr<P11Module> module, unsigned long slotId, const QString &tokenSerial)
    : m_module(std::move(module)), m_slotId(slotId), m_tokenSerial(tokenSerial)
{
}

std::shared_ptr<TokenLogin> TokenLogin::hold(SmartCardReader *reader)
{
    if (!reader || !reader->module() || !reader->isLoggedInUser())
        return nullptr;
    const std::shared_ptr<P11Module> &module = reader->module();
    const QString serial = module->loginState(reader->slotId()).tokenSerial;
    const LoginKey key = keyOf(module.get(), reader->slotId());
    // A missing entry and an expired one both give null here.
    if (std::shared_ptr<TokenLogin> existing = holders().value(key).lock()) {
        // Another token may be in the slot by now; its new holder then replaces this entry.
        if (existing->m_tokenSerial == serial)
            return existing;
    }
    std::shared_ptr<TokenLogin> login(new TokenLogin(module, reader->slotId(), serial));
    holders().insert(key, login);
    return login;
}

bool TokenLogin::isActive() const
{
    const P11Module::LoginState &state = m_module->loginState(m_slotId);
    return state.user && state.tokenSerial == m_tokenSerial;
}

TokenLogin::~TokenLogin()
{
    const LoginKey key = keyOf(m_module.get(), m_slotId);
    auto it = holders().find(key);
    // This object's own entry has already expired while its destructor runs; an entry taken over
    // by a newer holder has not, and stays.
    if (it != holders().end() && it.value().expired())
        holders().erase(it);

    // A login another holder made after ours (another token in the slot) is theirs.
    if (!isActive())
        return;
    qDebug() << "Encerrando a sessão do token";
    P11Module::LoginState &state = m_module->loginState(m_slotId);
    state.clear();
    if (PKCS11_SLOT *slot = m_module->slot(m_slotId)) {
        // Errors left in OpenSSL's queue could be mistaken for those of a later operation.
        if (PKCS11_logout(slot) != 0)
            ERR_clear_error();
    }
}
