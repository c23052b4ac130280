#pragma once

// Shared pieces of the REST client's tests against the fake service.

#include "core/utils.h"
#include "fakeservice.h"
#include "logcapture.h"
#include "network/managerpool.h"
#include "network/zepclient.h"
#include "popuphelper.h"
#include "ui/desktoputils.h"
#include "ui/quickview.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QObject>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QUrl>

// The desktop bridge with every real window but the embedded web page, whose
// stand-in shows nothing: the test reads the address the page was given and
// reports where it ended, so a provider's code is used only once.
class StandInWebBridge : public DesktopUtils
{
    Q_OBJECT
public:
    StandInWebBridge() { Utils::install(this); }
    ~StandInWebBridge() override { Utils::install(nullptr); }

public slots:
    void webViewAuthorize(QString url, QObject *receiver, const char *doneSlot, const char *closingSlot,
                          bool onboarding) override
    {
        auto *view = new PopupView();
        view->setSource(QUrl(QStringLiteral("qrc:/test/WebViewAuthorize.qml")));
        QObject *root = view->rootObject();
        root->setProperty("url", url);
        root->setProperty("onboarding", onboarding);
        if (receiver && closingSlot)
            connect(view, SIGNAL(closing(QQuickCloseEvent *)), receiver, closingSlot);
        connect(view, &QWindow::visibleChanged, view, [view](bool visible) {
            if (!visible)
                view->deleteLater();
        });
        if (receiver && doneSlot)
            connect(root, SIGNAL(done(QString)), receiver, doneSlot);
        // As the real bridge: after done, the receiver's closing slot is not called.
        connect(root, SIGNAL(done(QString)), this, SLOT(doneWebView()));
        view->show();
        m_standIn = view;
    }

    void doneWebView() override
    {
        if (!m_standIn)
            return;
        m_standIn->disconnect();
        m_standIn->closeFromQml();
        m_standIn->deleteLater();
    }

private:
    QPointer<PopupView> m_standIn;
};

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
    return QTest::qWaitFor([&] { return service.requestsTo(path).size() >= count; }, timeoutMs);
}

// Waits until the client awaits no answer and what its answers led to has
// run (posted events, deferred deletions). The client has no timers: once
// settled, nothing more comes of what it was asked, so a check after this
// sees all of it.
inline bool settled(ZepClient &client, int timeoutMs = 10000)
{
    return QTest::qWaitFor(
        [&] {
            PopupHelper::settle();
            return !client.awaitsAnswer();
        },
        timeoutMs);
}

// The same for every client at once: until none awaits an answer from the
// service and what the answers led to has run. The flows have no timers of
// their own either.
inline bool serviceSettled(int timeoutMs = 10000)
{
    return QTest::qWaitFor(
        [] {
            PopupHelper::settle();
            return ManagerPool::lent() == 0;
        },
        timeoutMs);
}
