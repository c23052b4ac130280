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

// The link's texts are the page's own: one line each, kept short, so that no
// text of the page can pass for another line of the window.
QString shortened(const QString &text)
{
    const int most = 40;
    const QString line = text.simplified();
    // Up to 40 characters pass unchanged; 41 become 39 plus the ellipsis, again 40.
    return line.size() <= most ? line : line.left(most - 1) + QChar(0x2026);
}

QString gatewayHost(const QString &serviceUrl)
{
    return QUrl(webSocketUrl(serviceUrl)).host();
}

} // namespace

QString ConnectionRequest::requesterText() const
{
    const QString unnamed = QStringLiteral("não informada");
    QStringList lines;
    // First, so that nothing longer can push it out of the window.
    const QString gateway = gatewayHost(serviceUrl);
    // Both sides go through the same conversion, so a difference in port or scheme alone adds no
    // line.
    if (gateway != gatewayHost(Config::instance()->host()))
        lines << QStringLiteral("Servidor da conexão: ") + shortened(gateway);
    const QString name = shortened(company);
    // A redirect address without a scheme has no host and is shown as "não informada".
    const QString page = shortened(QUrl(redirectUri, QUrl::TolerantMode).host());
    lines << QStringLiteral("Empresa: ") + (name.isEmpty() ? unnamed : name)
          << QStringLiteral("Página: ") + (page.isEmpty() ? unnamed : page);
    return lines.join(QLatin1Char('\n'));
}
