#pragma once

// Shared pieces of the REST client's tests against the fake service.

#include "fakeservice.h"
#include "logcapture.h"
#include "network/zepclient.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QUrl>

// Stands in for the system browser: records every address the application
// asks the desktop to open over http.
class BrowserStandIn : public QObject
{
    Q_OBJECT
public:
    BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open"); }
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

// The first of the values that a captured log line shows, or empty.
inline QString leakedSecret(const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        if (!secret.isEmpty() && LogCapture::contains(secret))
            return secret;
    }
    return QString();
}

// The query items of an address, decoded, in order.
inline QList<QPair<QString, QString>> queryItems(const QUrl &url)
{
    QList<QPair<QString, QString>> items;
    for (const QString &pair : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const int at = pair.indexOf(QLatin1Char('='));
        items.append(
            {QUrl::fromPercentEncoding(pair.left(at).toUtf8()), QUrl::fromPercentEncoding(pair.mid(at + 1).toUtf8())});
    }
    return items;
}

inline QString itemValue(const QList<QPair<QString, QString>> &items, const QString &name)
{
    for (const auto &item : items) {
        if (item.first == name)
            return item.second;
    }
    return QString();
}

inline QJsonValue json(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// The one error a spy caught: {httpCode, Status}.
inline QPair<int, Status> caughtError(const QSignalSpy &spy, int index = 0)
{
    return {spy.at(index).at(0).toInt(), spy.at(index).at(1).value<Status>()};
}

// Scripts one answer of an answer table: status -1 drops the connection,
// a body starting with '{' goes as JSON, anything else as plain text.
inline bool scriptAnswer(FakeService &service, const QString &method, const QString &path, int status,
                         const QString &body, int delayMs = 0)
{
    if (status < 0)
        return service.drop(method, path);
    if (body.startsWith(QLatin1Char('{')))
        return service.answer(method, path, status, json(body.toUtf8()), delayMs);
    return service.answer(method, path, status, body, delayMs);
}

// Waits, running the event loop, until the service has recorded count
// requests to path (a POST's body is handed over from the event loop).
inline bool waitForRecords(FakeService &service, const QString &path, int count = 1, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (service.requestsTo(path).size() < count) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}
