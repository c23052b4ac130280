#include "network/connectionrequest.h"

#include "core/config.h"
#include "network/gatewayaddress.h"

#include <QUrl>
#include <QUrlQuery>

ConnectionRequest ConnectionRequest::fromLink(const QString &link, const QString &code)
{
    const QUrl url(link, QUrl::TolerantMode);
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    auto item = [&query](const char *name) {
        return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    };

    ConnectionRequest request;
    request.serviceUrl = item("zep_url");
    if (request.serviceUrl.isEmpty())
        request.serviceUrl = Config::instance()->host();
    request.code = code;
    request.codeToken = code;
    request.responseType = item("response_type");
    request.clientId = item("client_id");
    request.codeChallenge = item("code_challenge");
    request.codeChallengeMethod = item("code_challenge_method");
    request.redirectUri = item("redirect_uri");
    request.scope = signatureScopeFromText(item("scope"));
    request.state = item("state");
    bool ok = false;
    const qint32 lifetime = item("lifetime").toInt(&ok);
    // "600" gives 600, "60" is raised to 300 and "100000" is cut to 86400. A missing, non-numeric
    // or overflowing value fails to convert and gets 300.
    request.lifetime = ok ? qBound(minimumLifetime, lifetime, maximumLifetime) : minimumLifetime;
    request.loginHint = item("login_hint");
    request.company = item("company");
    return request;
}

namespace {

const int kLineMost = 40;

// The link's texts are the page's own: one line each, kept short, so that no
// text of the page can pass for another line of the window.
QString shortened(const QString &text)
{
    const QString line = text.simplified();
    if (line.size() <= kLineMost)
        return line;
    int keep = kLineMost - 1;
    if (line.at(keep - 1).isHighSurrogate())
        --keep;
    return line.left(keep) + QChar(0x2026);
}

// A host keeps its end, where the domain that owns it is: a long host must
// not show an official-looking start and hide where it really goes.
QString shortenedHost(const QString &host)
{
    return host.size() <= kLineMost ? host : QChar(0x2026) + host.right(kLineMost - 1);
}

// The host as it is looked up (ACE, punycode), so that a letter of another
// script that looks like a Latin one shows as what it is.
QString aceHost(const QUrl &url)
{
    const QByteArray ace = QUrl::toAce(url.host());
    // An IPv6 address has no ACE form; its text is plain already.
    return ace.isEmpty() ? url.host(QUrl::FullyEncoded) : QString::fromLatin1(ace);
}

// The port the socket opens: a service address with a path leaves the
// gateway address without one.
int gatewayPort(const QUrl &gateway)
{
    return gateway.port(gateway.scheme() == QLatin1String("wss") ? 443 : 80);
}

// Scheme, host and port decide where the session goes.
bool sameGateway(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && aceHost(a) == aceHost(b) && gatewayPort(a) == gatewayPort(b);
}

QString gatewayText(const QUrl &gateway)
{
    // The scheme always shows, so a plain ws:// gateway is named as such.
    QString text = gateway.scheme() + QStringLiteral("://") + shortenedHost(aceHost(gateway));
    if (gatewayPort(gateway) != 443)
        text += QLatin1Char(':') + QString::number(gatewayPort(gateway));
    return text;
}

} // namespace

QString ConnectionRequest::requesterText() const
{
    const QString unnamed = QStringLiteral("não informada");
    QStringList lines;
    // First, so that nothing longer can push it out of the window.
    const QUrl gateway(webSocketUrl(serviceUrl));
    if (!sameGateway(gateway, QUrl(webSocketUrl(Config::instance()->host()))))
        lines << QStringLiteral("Servidor da conexão: ") + gatewayText(gateway);
    const QString name = shortened(company);
    const QString page = shortenedHost(aceHost(QUrl(redirectUri, QUrl::TolerantMode)));
    lines << QStringLiteral("Empresa: ") + (name.isEmpty() ? unnamed : name)
          << QStringLiteral("Página: ") + (page.isEmpty() ? unnamed : page);
    return lines.join(QLatin1Char('\n'));
}
