#include "network/connectionrequest.h"

#include "core/config.h"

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
    request.lifetime = ok ? qBound(minimumLifetime, lifetime, maximumLifetime) : minimumLifetime;
    request.loginHint = item("login_hint");
    request.company = item("company");
    return request;
}
