#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The application's own zep:// links. Every kind but the connection request
// names the service's link host; links are compared as text, case-sensitively.
enum class LinkKind {
    None,
    LogUpload,           // "zep://" + host + "/?token="
    Import,              // "zep://" + host + "/import"
    CloudImportRedirect, // "zep://" + host + "/psc_cloud_import"
    CloudSignerRedirect, // "zep://" + host + "/psc_cloud_signer"
    ConnectionRequest    // any other text holding "zep://"
};

// The kind of one part of a second instance's message, tested in the order
// the parts are dispatched (a part holding an import link anywhere is an import).
LinkKind messageLinkKind(const QString &part);

// The one-time-password page's redirect: "zep://" + host + "/oauth/authorize" at the start.
bool isOtpRedirectLink(const QString &link);

// The link's query items, each decoded on its own, so that an encoded '&' or
// '=' inside a value (a redirect URI with its own query) stays in that value.
QList<QPair<QString, QString>> linkQueryItems(const QString &link);
// The first item of that name, decoded; empty when absent.
QString linkQueryItem(const QString &link, const QString &name);

// The link as a log line may show it: without its query, which carries codes and tokens.
QString linkForLog(const QString &link);
