#pragma once

#include "smartcard/p11module.h"

#include <QObject>
#include <QString>
#include <memory>

class SmartCard;

// One PKCS#11 slot of a loaded module and the login on its token. The login
// belongs to the shared module, so every reader of the process on that slot
// sees the same one.
class SmartCardReader : public QObject
{
public:
    SmartCardReader(std::shared_ptr<P11Module> module, unsigned long slotId, QObject *parent = nullptr);

    // The reader's card, made on first use; null while the slot holds no token.
    SmartCard *smartCard();
    bool hasToken() const;

    // Logs in as security officer or normal user. A PIN reaches the token at
    // most once: while this process holds a login on the token that was
    // verified with a PIN, the PIN given is compared with that one instead.
    bool login(const QString &pin, bool securityOfficer);
    bool loginUser(const QString &pin);
    // Logs out and in again with the PIN of the current login.
    void relogin();

    bool isLoggedInUser() const;
    bool isLoggedInSecurityOfficer() const;

    unsigned long slotId() const { return m_slotId; }
    // The libp11 slot in the module's current list, or null.
    PKCS11_SLOT *slot() const;
    const std::shared_ptr<P11Module> &module() const { return m_module; }

private:
    P11Module::LoginState &state() const;
    QString currentTokenSerial() const;
    // Whether the token reports a login in that role; false when it cannot say.
    bool tokenLoggedIn(bool securityOfficer) const;

    std::shared_ptr<P11Module> m_module;
    unsigned long m_slotId = 0;
    SmartCard *m_card = nullptr;
};
