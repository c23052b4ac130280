#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

// Starts the Python fake signing service for one test and talks to its
// control listener. Control calls block without running the event loop, so
// they never deliver the application's replies out of turn.
class FakeService
{
public:
    FakeService() = default;
    ~FakeService();
    FakeService(const FakeService &) = delete;
    FakeService &operator=(const FakeService &) = delete;

    // gatewayPort -1: no gateway; 0: any free port; 443 inside the test namespace.
    bool start(int gatewayPort = -1, const QString &listenHost = QStringLiteral("127.0.0.1"));
    void stop();

    int port() const { return m_port; }
    int gatewayPort() const { return m_gatewayPort; }
    // "http://127.0.0.1:<port>"
    QString url() const;

    // One answer rule (keys of the control API's /script).
    bool script(const QJsonObject &rule);
    bool answer(const QString &method, const QString &path, int status, const QJsonValue &body, int delayMs = 0,
                int times = -1);
    // Resets the connection after reading the request.
    bool drop(const QString &method, const QString &path, int times = -1);
    // Closes the connection in order after reading the request, unanswered.
    bool hangUp(const QString &method, const QString &path, int times = -1);
    bool scriptGateway(const QStringList &onConnect, const QStringList &replies);
    // A scripted web page behind the gateway (see fakeservice.py, /gateway/page).
    bool playPage(const QString &verifier, const QString &redirectUri, const QStringList &texts);
    // The gateway also floods the application (see hostilegateway.py).
    bool beHostile(const QJsonObject &options);
    bool reset();
    // Forgets the recorded requests, keeping rules and what the service issued.
    bool clearRecords();
    // Shapes the endpoints that behave as the real service does (keys in servicesim.py).
    bool simulate(const QJsonObject &config);

    // Visits a page of the service as the user's browser would, without
    // following redirects: the Location it redirects to, or empty.
    QString visit(const QUrl &page);

    QJsonArray requests();
    // Records of kind "http" for the path.
    QJsonArray requestsTo(const QString &path);
    // Records of a kind ("ws-frame", "page-result", ...), oldest first.
    QList<QJsonObject> recordsOf(const QString &kind);
    // The scripted page's outcome, waited for while the event loop runs (the
    // application plays its part meanwhile); empty when none came in time.
    QJsonObject pageResult(int timeoutMs);
    bool waitForRequests(int count, int timeoutMs = 5000);

    // Helpers over one record.
    static QString header(const QJsonObject &record, const QString &name);
    static QList<QPair<QString, QString>> pairs(const QJsonValue &value);
    // What the behaving endpoint found wrong with the request (empty: nothing).
    static QStringList verdict(const QJsonObject &record);

    // A loopback port on which nothing listens.
    static int closedPort();

private:
    QByteArray control(const QByteArray &method, const QString &path, const QByteArray &body = QByteArray(),
                       int timeoutMs = 10000);
    // One blocking HTTP/1.0 exchange; the whole answer, head included.
    static QByteArray exchange(int port, const QByteArray &request, int timeoutMs);

    QProcess m_process;
    int m_port = 0;
    int m_controlPort = 0;
    int m_gatewayPort = 0;
};
