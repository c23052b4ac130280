#include "network/answerbound.h"

#include <QNetworkReply>
#include <QVariant>

namespace {

const char *const kLimitProperty = "osmAnswerLimit";
const char *const kExceededProperty = "osmAnswerExceeded";

// A reply that nobody watches has no bound.
bool over(const QNetworkReply *reply, qint64 bytes)
{
    const QVariant limit = reply->property(kLimitProperty);
    return limit.isValid() && bytes > limit.toLongLong();
}

void endIfOver(QNetworkReply *reply, qint64 bytes)
{
    if (!over(reply, bytes) || reply->property(kExceededProperty).toBool() || reply->isFinished())
        return;
    reply->setProperty(kExceededProperty, true);
    reply->abort();
}

} // namespace

namespace AnswerBound {

void watch(QNetworkReply *reply, qint64 limit)
{
    reply->setProperty(kLimitProperty, limit);
    // The announced length ends it before its body comes; a body without
    // one ends as soon as it passes the limit.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply]() {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            endIfOver(reply, length.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply]() { endIfOver(reply, reply->bytesAvailable()); });
}

bool exceeded(const QNetworkReply *reply)
{
    // Also a body that came whole with the reply's end, before any readyRead.
    return reply->property(kExceededProperty).toBool() || over(reply, reply->bytesAvailable());
}

QString failureText(const QNetworkReply *reply)
{
    const qint64 limit = reply->property(kLimitProperty).toLongLong();
    return QStringLiteral("A resposta do serviço passou do tamanho aceito (%1 MiB) e foi descartada.")
        .arg(limit / (1024 * 1024));
}

} // namespace AnswerBound
