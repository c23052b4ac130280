/*
 * Derives the websocket address by cutting the service address into scheme, first host label and
 * remainder, and joining them again around the "v". An https service on host a.b.c gives "a" and
 * ".b.c", hence wss on host av.b.c, port 443.
 */
#include "network/gatewayaddress.h"

#include <QDebug>
#include <QStringList>
#include <QUrl>

QString webSocketUrl(const QString &serviceUrl)
{
    const QString text = QUrl(serviceUrl, QUrl::TolerantMode).adjusted(QUrl::RemovePort).toString();
    // Without "://" there is a single part, which serves as both scheme and rest; it is not
    // "https", so the result is ws.
    const QStringList parts = text.split(QStringLiteral("://"));
    const QString scheme = parts.first();
    const QString rest = parts.last();

    const int dot = rest.indexOf(QLatin1Char('.'));
    const QString label = dot < 0 ? rest : rest.left(dot);
    QString remainder = dot < 0 ? QString() : rest.mid(dot);
    const int colon = remainder.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        remainder.truncate(colon);

    const QString wsScheme = scheme == QLatin1String("https") ? QStringLiteral("wss://") : QStringLiteral("ws://");
    const QString gateway = wsScheme + label + QLatin1Char('v') + remainder + QStringLiteral(":443");
    // A service address may carry a login; the log never does.
    qInfo().noquote() << QStringLiteral("Set config value:  WS_HOST  - ")
                             + QUrl(gateway).toString(QUrl::RemoveUserInfo);
    return gateway;
}
