#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// What the embedded web page may do with the addresses it meets: which new
// windows go to the system browser, which address ends the page, where the
// onboarding save point may come from, and how an address is logged.
// Addresses are compared parsed (scheme, host, port, whole path segments),
// never as text.
class WebAddressRules : public QObject
{
    Q_OBJECT
    // The signing service's address whose pages end the authorisation; by
    // default the application's own links, where the service and the
    // providers send the page when they are done.
    Q_PROPERTY(QUrl serviceAddress READ serviceAddress WRITE setServiceAddress)
    // The product site's onboarding page, the default save point.
    Q_PROPERTY(QUrl onboardingAddress READ onboardingAddress WRITE setOnboardingAddress)
    // Host of the application's own zep:// links.
    Q_PROPERTY(QString linkHost READ linkHost WRITE setLinkHost)

public:
    explicit WebAddressRules(QObject *parent = nullptr);

    // Same scheme, host and port as base, and a path that is base's path or
    // lies below it.
    static bool isBelow(const QUrl &address, const QUrl &base);

    QUrl serviceAddress() const { return m_serviceAddress; }
    void setServiceAddress(const QUrl &address) { m_serviceAddress = address; }
    QUrl onboardingAddress() const { return m_onboardingAddress; }
    void setOnboardingAddress(const QUrl &address) { m_onboardingAddress = address; }
    QString linkHost() const { return m_linkHost; }
    void setLinkHost(const QString &host) { m_linkHost = host; }

    Q_INVOKABLE bool opensOutside(const QUrl &address) const;
    Q_INVOKABLE bool isServiceAddress(const QUrl &address) const;
    Q_INVOKABLE bool isBlank(const QUrl &address) const;
    Q_INVOKABLE bool isImportLink(const QUrl &address) const;
    Q_INVOKABLE bool isOnboardingSavePoint(const QUrl &address) const;
    // The address without user, query and fragment, which may carry codes.
    Q_INVOKABLE QString loggable(const QUrl &address) const;

private:
    QUrl m_serviceAddress;
    QUrl m_onboardingAddress;
    QString m_linkHost;
};
