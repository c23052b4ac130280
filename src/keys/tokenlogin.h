#pragma once

#include "smartcard/p11module.h"

#include <QString>
#include <memory>

class SmartCardReader;

// A user login on one token, kept while something of this process still
// works with it: a key manager, the unlocked-key cache or a flow holding a
// cached key. Everyone on the same token shares one holder; when the last
// one lets go, the token is logged out and the module may unload.
class TokenLogin
{
public:
    ~TokenLogin();
    TokenLogin(const TokenLogin &) = delete;
    TokenLogin &operator=(const TokenLogin &) = delete;

    // The holder of the reader's present user login, shared with the other
    // holders of that login; null when the reader is not logged in as user.
    static std::shared_ptr<TokenLogin> hold(SmartCardReader *reader);

    const std::shared_ptr<P11Module> &module() const { return m_module; }
    unsigned long slotId() const { return m_slotId; }
    const QString &tokenSerial() const { return m_tokenSerial; }
    // Whether the login this object holds is still the token's login.
    bool isActive() const;

private:
    TokenLogin(std::shared_ptr<P11Module> module, unsigned long slotId, const QString &tokenSerial);

    std::shared_ptr<P11Module> m_module;
    unsigned long m_slotId = 0;
    QString m_tokenSerial;
};
