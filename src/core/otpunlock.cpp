/*
 * Caches whether the page is unlocked, while the installed unlocker does the actual work. Its
 * answer arrives later, so begin and authenticated ask it again each time.
 */
#include "core/otpunlock.h"

#include <QDebug>

namespace {

OtpUnlock::Factory &factory()
{
    // Built on first call, so it is ready whatever the order of static initialisation.
    static OtpUnlock::Factory made;
    return made;
}

} // namespace

void OtpUnlock::setFactory(Factory made)
{
    factory() = std::move(made);
}

OtpUnlocker *OtpUnlock::unlocker()
{
    if (!m_unlocker) {
        if (!factory()) {
            qInfo() << "No unlock of the one-time-password page is installed; the page stays locked";
            return nullptr;
        }
        m_unlocker = factory()(m_owner);
    }
    return m_unlocker;
}

void OtpUnlock::begin()
{
    OtpUnlocker *made = unlocker();
    m_authenticated = made && made->isAuthenticated();
}

bool OtpUnlock::authenticated()
{
    begin();
    // Only the locked case resets the flag; a successful unlock leaves it set.
    if (!m_authenticated)
        m_authenticating = false;
    return m_authenticated;
}

void OtpUnlock::start()
{
    m_authenticating = true;
    OtpUnlocker *made = unlocker();
    if (made)
        made->startAuthentication();
    m_authenticated = made && made->isAuthenticated();
}

void OtpUnlock::deAuthenticate()
{
    m_authenticated = false;
    // An unlocker is not created merely to be cleared.
    if (m_unlocker)
        m_unlocker->clearAuthenticated();
}
