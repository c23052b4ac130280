#pragma once

#include "records/servicerecords.h"

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

// What the client's operations share across its source files.
namespace ZepClientSupport {

// The signer version sent to the service.
QString signerVersion();
// The service's answer to a client too old to be served.
Status oldVersionStatus();
// "zep://" + the service's link host + path: where providers redirect to.
QString ownLink(const QString &path);

QNetworkRequest formRequest(const QUrl &url);
QNetworkRequest jsonRequest(const QUrl &url);
QByteArray bearer(const QString &accessToken);

} // namespace ZepClientSupport
