#include "network/linkkinds.h"

#include "core/startup.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

QString hostPrefix()
{
    return QStringLiteral("zep://") + linkHost();
}

} // namespace

LinkKind messageLinkKind(const QString &part)
{
    const QString prefix = hostPrefix();
    if (part.contains(prefix + QStringLiteral("/?token=")))
        return LinkKind::LogUpload;
    if (part.contains(prefix + QStringLiteral("/import")))
        return LinkKind::Import;
    if (part.contains(prefix + QStringLiteral("/psc_cloud_import")))
        return LinkKind::CloudImportRedirect;
    if (part.contains(prefix + QStringLiteral("/psc_cloud_signer")))
        return LinkKind::CloudSignerRedirect;
    if (part.contains(QStringLiteral("zep://")))
        return LinkKind::ConnectionRequest;
    return LinkKind::None;
}

bool isOtpRedirectLink(const QString &link)
{
    // The link must start with this text; messageLinkKind has no kind of its own for it and treats
    // it as a connection request.
    return link.startsWith(hostPrefix() + QStringLiteral("/oauth/authorize"));
}

QList<QPair<QString, QString>> linkQueryItems(const QString &link)
{
    const QUrl url(link, QUrl::TolerantMode);
    // Split the still-encoded query first; only then decode each item.
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    return query.queryItems(QUrl::FullyDecoded);
}

QString linkQueryItem(const QString &link, const QString &name)
{
    for (const auto &item : linkQueryItems(link)) {
        if (item.first == name)
            return item.second;
    }
    // An absent item and one with an empty value look the same to the caller.
    return QString();
}

QString linkForLog(const QString &link)
{
    const int mark = link.indexOf(QLatin1Char('?'));
    return mark < 0 ? link : link.left(mark);
}
