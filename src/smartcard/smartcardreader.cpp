#include "smartcard/smartcardreader.h"

#include "crypto/errors.h"
#include "smartcard/smartcard.h"

#include <QDebug>
#include <openssl/crypto.h>
#include <openssl/err.h>

namespace {
// libp11's error for a logout without a login.
constexpr unsigned long kNotLoggedInError = 0x4D51B9D;

bool samePin(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}
} // namespace

SmartCardReader::SmartCardReader(std::shared_ptr<P11Module> module, unsigned long slotId, QObject *parent)
    : QObject(parent), m_module(std::move(module)), m_slotId(slotId)
{
}

PKCS11_SLOT *SmartCardReader::slot() const
{
    return m_module ? m_module->slot(m_slotId) : nullptr;
}

bool SmartCardReader::hasToken() const
{
    const PKCS11_SLOT *s = slot();
    return s && s->token;
}

SmartCard *SmartCardReader::smartCard()
{
    if (!hasToken())
        return nullptr;
    if (!m_card)
        m_card = new SmartCard(this);
    return m_card;
}

P11Module::LoginState &SmartCardReader::state() const
{
    return m_module->loginState(m_slotId);
}

QString SmartCardReader::currentTokenSerial() const
{
    const PKCS11_SLOT *s = slot();
    return s && s->token && s->token->serialnr ? QString::fromLatin1(s->token->serialnr) : QString();
}

bool SmartCardReader::tokenLoggedIn(bool securityOfficer) const
{
    return m_module && m_module->tokenLoggedIn(m_slotId, securityOfficer);
}

bool SmartCardReader::isLoggedInUser() const
{
    return m_module && state().user;
}

bool SmartCardReader::isLoggedInSecurityOfficer() const
{
    return m_module && state().securityOfficer;
}

bool SmartCardReader::loginUser(const QString &pin)
{
    return login(pin, false);
}

bool SmartCardReader::login(const QString &pin, bool securityOfficer)
{
    qDebug() << "smartcardReader login for SOUser: " << securityOfficer;
    PKCS11_SLOT *s = slot();
    if (!s || !s->token) {
        qWarning("Error opening session rc:%d", -1);
        return false;
    }
    P11Module::LoginState &st = state();
    const QByteArray typed = pin.toLatin1();

    // A token already logged in answers any PIN with success, so the PIN of
    // our own verified login is the only check left; and comparing here
    // spares the token an attempt.
    const bool heldRole = securityOfficer ? st.securityOfficer : st.user;
    if (heldRole && !st.pin.isEmpty() && st.tokenSerial == currentTokenSerial() && tokenLoggedIn(securityOfficer)) {
        if (samePin(typed, st.pin))
            return true;
        qWarning("Error during login rc:%d", -1);
        return false;
    }

    // A login that this process cannot vouch for (another role, a token that
    // came back, a login without our PIN) ends first, so the PIN is checked.
    st.clear();
    // Opening the session on slot objects of another enumeration closes all
    // sessions of the slot, and with them any login: so only from here on.
    const int rc = PKCS11_open_session(s, 1);
    if (rc != 0) {
        qWarning("Error opening session rc:%d", rc);
        return false;
    }
    if (PKCS11_logout(s) != 0)
        ERR_clear_error();
    if (tokenLoggedIn(false) || tokenLoggedIn(true)) {
        // Still logged in: a login now would succeed without the PIN.
        qWarning("Error during login rc:%d", -1);
        return false;
    }

    if (PKCS11_login(s, securityOfficer ? 1 : 0, typed.constData()) != 0) {
        qWarning("Error during login rc:%d", -1);
        st.clear();
        return false;
    }
    st.pin = typed;
    st.tokenSerial = currentTokenSerial();
    st.securityOfficer = securityOfficer;
    st.user = !securityOfficer;
    return true;
}

void SmartCardReader::relogin()
{
    qDebug() << "relogin";
    qDebug() << "logout";
    PKCS11_SLOT *s = slot();
    if (!s)
        return;
    P11Module::LoginState &st = state();
    const bool wasSecurityOfficer = st.securityOfficer;
    const bool wasUser = st.user;
    const QString pin = QString::fromLatin1(st.pin);

    if (PKCS11_logout(s) != 0) {
        const unsigned long err = ERR_peek_last_error();
        if (err == kNotLoggedInError || !(tokenLoggedIn(false) || tokenLoggedIn(true))) {
            st.clear();
        } else {
            qWarning("Logout failed %s", qPrintable(opensslLastError().message));
        }
        ERR_clear_error();
    } else {
        st.clear();
    }

    if (wasSecurityOfficer && !login(pin, true))
        qWarning("Relogin failed");
    if (wasUser && !login(pin, false))
        qWarning("Relogin failed");
}
