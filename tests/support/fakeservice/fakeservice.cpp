/*
 * Runs a Python service as a child process and drives it over loopback HTTP. start() must succeed
 * first, since it reads from the child's first output line the ports that the other calls connect
 * to. Scripting and record calls go through control() to the control port, while visit() goes to
 * the service port; both rely on exchange() for one blocking request per connection. The record
 * readers fetch the list afresh on each call, so the child holds the records and this class keeps
 * only the process and its ports.
 */
#include "fakeservice.h"

#include <QJsonDocument>
#include <QTest>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

FakeService::~FakeService()
{
    stop();
}

bool FakeService::start(int gatewayPort, const QString &listenHost)
{
    // A second start() replaces the running child, as QProcess refuses to start while one is
    // active.
    stop();
    // The child's stderr goes straight to the test's own, which leaves stdout to the ready line
    // alone.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(OSM_FAKESERVICE_PYTHON),
                    {QStringLiteral(OSM_FAKESERVICE_SCRIPT), QStringLiteral("--host"), listenHost,
                     QStringLiteral("--gateway-port"), QString::number(gatewayPort)});
    if (!m_process.waitForStarted(5000))
        return false;
    QByteArray line;
    // Output may arrive in pieces, so it is collected until a newline. The ten seconds apply to
    // each piece, not to the whole wait; a child that exits early ends the wait with false.
    while (!line.contains('\n')) {
        if (!m_process.waitForReadyRead(10000))
            return false;
        line += m_process.readAllStandardOutput();
    }
    // READY service=<port> control=<port> gateway=<port>
    for (const QByteArray &item : line.trimmed().split(' ')) {
        const QList<QByteArray> kv = item.split('=');
        // For "READY service=4001 control=4002", the first item has no "=" and is skipped, then
        // the two ports become 4001 and 4002.
        if (kv.size() != 2)
            continue;
        if (kv[0] == "service")
            m_port = kv[1].toInt();
        else if (kv[0] == "control")
            m_controlPort = kv[1].toInt();
        else if (kv[0] == "gateway")
            m_gatewayPort = kv[1].toInt();
    }
    // The gateway port is not required here, because the service can run without a gateway.
    return line.startsWith("READY") && m_port > 0 && m_controlPort > 0;
}

void FakeService::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Escalates step by step: end of input on stdin and three seconds to exit, then terminate()
    // and two more, then kill(). The last wait reaps the child, so stop() blocks for about six
    // seconds at worst.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.terminate();
        if (!m_process.waitForFinished(2000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
}

QString FakeService::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QByteArray FakeService::exchange(int port, const QByteArray &request, int timeoutMs)
{
    QTcpSocket socket;
    // Keeps loopback traffic away from an application-wide proxy that a test may have set.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(timeoutMs))
        return QByteArray();
    socket.write(request);
    QByteArray answer;
    // With HTTP/1.0 the peer closing the connection marks the end of the answer. The timeout
    // applies to each wait for data; when it runs out, what has arrived so far is returned.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    // Picks up bytes that came in together with the close, which the loop condition would leave in
    // the buffer.
    answer += socket.readAll();
    return answer;
}

QByteArray FakeService::control(const QByteArray &method, const QString &path, const QByteArray &body, int timeoutMs)
{
    QByteArray request = method + ' ' + path.toUtf8() + " HTTP/1.0\r\nHost: control\r\n";
    if (!body.isEmpty())
        request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray answer = exchange(m_controlPort, request, timeoutMs);
    // Only the body is returned and the status line is dropped, so callers judge success by the
    // body's text. A failed exchange has no blank line and gives an empty body, which they read as
    // failure or as no records.
    const int split = answer.indexOf("\r\n\r\n");
    return split < 0 ? QByteArray() : answer.mid(split + 4);
}

QString FakeService::visit(const QUrl &page)
{
    // Refuses pages of other servers, including URLs without an explicit port, for which port() is
    // -1.
    if (page.port() != m_port)
        return QString();
    const QByteArray request = "GET " + page.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                               + " HTTP/1.0\r\nHost: " + page.authority().toUtf8() + "\r\n\r\n";
    const QByteArray answer = exchange(m_port, request, 10000);
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n"));
    for (const QByteArray &line : head.split('\n')) {
        // Header names are case-insensitive, so a lowered copy is compared while the value keeps
        // its case. "location:" is 9 characters long, and trimmed() also removes the "\r" left by
        // splitting at "\n".
        if (line.toLower().startsWith("location:"))
            return QString::fromUtf8(line.mid(9).trimmed());
    }
    return QString();
}

bool FakeService::script(const QJsonObject &rule)
{
    return control("POST", QStringLiteral("/script"), QJsonDocument(rule).toJson(QJsonDocument::Compact))
        .contains("true");
}

bool FakeService::answer(const QString &method, const QString &path, int status, const QJsonValue &body, int delayMs,
                         int times)
{
    return script({{"method", method},
                   {"path", path},
                   {"status", status},
                   {"body", body},
                   {"delay_ms", delayMs},
                   {"times", times}});
}

bool FakeService::drop(const QString &method, const QString &path, int times)
{
    return script({{"method", method}, {"path", path}, {"drop", true}, {"times", times}});
}

bool FakeService::hangUp(const QString &method, const QString &path, int times)
{
    return script({{"method", method}, {"path", path}, {"close", true}, {"times", times}});
}

bool FakeService::scriptGateway(const QStringList &onConnect, const QStringList &replies)
{
    const QJsonObject data{{"on_connect", QJsonArray::fromStringList(onConnect)},
                           {"replies", QJsonArray::fromStringList(replies)}};
    return control("POST", QStringLiteral("/gateway/script"), QJsonDocument(data).toJson(QJsonDocument::Compact))
        .contains("true");
}

bool FakeService::playPage(const QString &verifier, const QString &redirectUri, const QStringList &texts)
{
    const QJsonObject data{
        {"verifier", verifier}, {"redirect_uri", redirectUri}, {"texts", QJsonArray::fromStringList(texts)}};
    return control("POST", QStringLiteral("/gateway/page"), QJsonDocument(data).toJson(QJsonDocument::Compact))
        .contains("true");
}

bool FakeService::simulate(const QJsonObject &config)
{
    return control("POST", QStringLiteral("/sim"), QJsonDocument(config).toJson(QJsonDocument::Compact))
        .contains("true");
}

bool FakeService::beHostile(const QJsonObject &options)
{
    return control("POST", QStringLiteral("/gateway/hostile"), QJsonDocument(options).toJson(QJsonDocument::Compact))
        .contains("true");
}

bool FakeService::reset()
{
    return control("POST", QStringLiteral("/reset")).contains("true");
}

bool FakeService::clearRecords()
{
    return control("POST", QStringLiteral("/records/clear")).contains("true");
}

QJsonArray FakeService::requests()
{
    return QJsonDocument::fromJson(control("GET", QStringLiteral("/requests"))).array();
}

QJsonArray FakeService::requestsTo(const QString &path)
{
    QJsonArray matching;
    for (const QJsonValue &record : requests()) {
        const QJsonObject object = record.toObject();
        // The kind is checked too, so that other records with the same path don't count as
        // requests.
        if (object.value("kind").toString() == QLatin1String("http") && object.value("path").toString() == path)
            matching.append(object);
    }
    return matching;
}

QList<QJsonObject> FakeService::recordsOf(const QString &kind)
{
    QList<QJsonObject> matching;
    for (const QJsonValue &record : requests()) {
        if (record.toObject().value("kind").toString() == kind)
            matching << record.toObject();
    }
    return matching;
}

QJsonObject FakeService::pageResult(int timeoutMs)
{
    QJsonObject found;
    (void)QTest::qWaitFor(
        [&]() {
            // The condition runs again and again between rounds of event processing, each time
            // with a new blocking fetch. The result is copied out here because the list ends with
            // the lambda.
            const QList<QJsonObject> results = recordsOf(QStringLiteral("page-result"));
            if (!results.isEmpty())
                found = results.first();
            return !results.isEmpty();
        },
        timeoutMs);
    return found;
}

bool FakeService::waitForRequests(int count, int timeoutMs)
{
    // The service does the waiting, so the socket gets five seconds more than it: with 5000 ms
    // asked, exchange() allows 10000 and the answer can still arrive after a full wait.
    const QByteArray body = control("GET", QStringLiteral("/wait?count=%1&timeout_ms=%2").arg(count).arg(timeoutMs),
                                    QByteArray(), timeoutMs + 5000);
    return QJsonDocument::fromJson(body).object().value("count").toInt() >= count;
}

QString FakeService::header(const QJsonObject &record, const QString &name)
{
    for (const QJsonValue &pair : record.value("headers").toArray()) {
        const QJsonArray kv = pair.toArray();
        // Headers are stored as [name, value] arrays; with a repeated name the first one wins.
        if (kv.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return kv.at(1).toString();
    }
    return QString();
}

QList<QPair<QString, QString>> FakeService::pairs(const QJsonValue &value)
{
    // A list instead of a map keeps the order and any repeated names, which a test may need to
    // see.
    QList<QPair<QString, QString>> list;
    for (const QJsonValue &pair : value.toArray())
        list.append({pair.toArray().at(0).toString(), pair.toArray().at(1).toString()});
    return list;
}

QStringList FakeService::verdict(const QJsonObject &record)
{
    QStringList problems;
    for (const QJsonValue &problem : record.value("verdict").toArray())
        problems << problem.toString();
    return problems;
}

int FakeService::closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Port 0 lets the system pick a free port. The number must be read before close(), after which
    // serverPort() returns 0.
    const int port = server.serverPort();
    server.close();
    return port;
}
