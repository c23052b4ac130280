/*
 * Decides what happens to an address by comparing its parsed parts with a base address. isBelow
 * does the comparing for the service, import and onboarding checks, which differ only in the base
 * they build; the remaining checks look at the scheme, host or path alone.
 */
#include "ui/webaddressrules.h"

#include "core/startup.h"

namespace {

// -1 is what QUrl uses for no port, so two addresses of another scheme without a port still
// compare equal.
int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

QString normalisedPath(const QUrl &url)
{
    // Dot segments are resolved before the comparison, so "/app/../other" counts as "/other" and
    // not as lying below "/app".
    return url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded);
}

} // namespace

WebAddressRules::WebAddressRules(QObject *parent)
    : QObject(parent), m_serviceAddress(QStringLiteral(OSM_SERVICE_WEB_URL)),
      m_onboardingAddress(QStringLiteral(OSM_ONBOARDING_URL)), m_linkHost(::linkHost())
{
}

bool WebAddressRules::isBelow(const QUrl &address, const QUrl &base)
{
    if (!address.isValid() || !base.isValid() || address.host().isEmpty())
        return false;
    const QString scheme = address.scheme().toLower();
    if (scheme != base.scheme().toLower() || address.host() != base.host())
        return false;
    if (address.port(defaultPort(scheme)) != base.port(defaultPort(scheme)))
        return false;
    // Trailing slashes go and one is put back for the comparison: base "/app/" gives "/app", which
    // accepts "/app" and "/app/x" but not "/apple". A base of "/" leaves an empty prefix and
    // accepts every path.
    QString prefix = normalisedPath(base);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    const QString path = normalisedPath(address);
    return prefix.isEmpty() || path == prefix || path.startsWith(prefix + QLatin1Char('/'));
}

bool WebAddressRules::opensOutside(const QUrl &address) const
{
    const QString scheme = address.scheme().toLower();
    return address.isValid() && !address.host().isEmpty()
           && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

bool WebAddressRules::isServiceAddress(const QUrl &address) const
{
    return isBelow(address, m_serviceAddress);
}

bool WebAddressRules::isBlank(const QUrl &address) const
{
    return address.scheme() == QLatin1String("about") && address.path() == QLatin1String("blank");
}

bool WebAddressRules::isImportLink(const QUrl &address) const
{
    QUrl importLink;
    importLink.setScheme(QStringLiteral("zep"));
    importLink.setHost(m_linkHost);
    importLink.setPath(QStringLiteral("/import"));
    return isBelow(address, importLink);
}

bool WebAddressRules::isOnboardingSavePoint(const QUrl &address) const
{
    QUrl site = m_onboardingAddress;
    // With the path removed, every page of the onboarding site qualifies, not just the configured
    // one.
    site.setPath(QString());
    return isBelow(address, site) && address.toString().contains(QLatin1String("save_point=true"));
}

QString WebAddressRules::loggable(const QUrl &address) const
{
    return address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}
