#pragma once

#include <QObject>
#include <functional>

// What unlocks the one-time-password page: tokenizarBiometric (src/flows),
// which main installs through OtpUnlock::setFactory.
class OtpUnlocker
{
public:
    virtual ~OtpUnlocker() = default;
    // A registration prompt, an unlock through the operating system's
    // secret or a master-password prompt; the answer comes later.
    virtual void startAuthentication() = 0;
    virtual bool isAuthenticated() const = 0;
    virtual void clearAuthenticated() = 0;
};

// The unlock state of the one-time-password page, kept by Config. The
// unlocker is made on first use, as a Qt child of the owner.
class OtpUnlock
{
public:
    // Makes the unlocker with the given parent. Without a factory nothing
    // unlocks the page.
    using Factory = std::function<OtpUnlocker *(QObject *parent)>;
    static void setFactory(Factory factory);

    explicit OtpUnlock(QObject *owner) : m_owner(owner) {}

    // Makes the unlocker when missing and takes its state.
    void begin();
    // As begin; a page that stays locked is no longer being unlocked.
    bool authenticated();
    void start();
    void deAuthenticate();

    bool authenticating() const { return m_authenticating; }
    void setAuthenticating(bool on) { m_authenticating = on; }

private:
    OtpUnlocker *unlocker();

    QObject *m_owner;
    OtpUnlocker *m_unlocker = nullptr;
    bool m_authenticated = false;
    bool m_authenticating = false;
};
