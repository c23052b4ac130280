/*
 * Turns the configured values into Qt's process-wide proxy choice and reads that choice back as
 * host and port. apply() either leaves the choice to the system or sets one HTTP proxy; the two
 * readers prefer an application proxy and otherwise ask the system about the given address.
 */
#include "core/proxysettings.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>

void ProxySettings::apply() const
{
    if (host.isEmpty()) {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return;
    }
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, host);
    // toUShort() gives 0 for text that is no number up to 65535, such as 70000.
    if (!port.isEmpty())
        proxy.setPort(port.toUShort());
    if (authenticated) {
        if (!username.isEmpty())
            proxy.setUser(username);
        if (!password.isEmpty())
            proxy.setPassword(password);
    }
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
}

namespace {

bool applicationProxyInForce(const QNetworkProxy &proxy)
{
    // Qt reports DefaultProxy while no application proxy is set, so both types send the readers on
    // to the system.
    return proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy;
}

QList<QNetworkProxy> systemProxies(const QString &serviceHost)
{
    return QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(serviceHost)));
}

} // namespace

QString ProxySettings::effectiveHost(const QString &serviceHost)
{
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (applicationProxyInForce(proxy))
        return proxy.hostName();
    const auto system = systemProxies(serviceHost);
    return system.isEmpty() ? QString() : system.first().hostName();
}

QString ProxySettings::effectivePort(const QString &serviceHost)
{
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (applicationProxyInForce(proxy))
        return QString::number(proxy.port());
    const auto system = systemProxies(serviceHost);
    // The list is in order of preference, so its first entry counts; an empty list gives "0".
    return QString::number(system.isEmpty() ? 0 : system.first().port());
}
