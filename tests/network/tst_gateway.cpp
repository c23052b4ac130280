/*
 * Checks over real sockets that a service address given by name leads to the service and to the
 * gateway derived from it. One fake service, started once, plays both and records what arrives;
 * the tests script its answers first, act as client, then read the records. The second test resets
 * it, so its records count from zero.
 */
#include "servicetestenv.h"

#include "fakeservice.h"
#include "network/gatewayaddress.h"
#include "network/zepclient.h"

#include <QApplication>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

// Runs in its own network namespace where signer.test and signerv.test are
// 127.0.0.1 and the fake gateway owns port 443: the address derived from the
// service address is reached without any override in the application.
class TestGateway : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    FakeService m_service;

private slots:
    void initTestCase()
    {
        freshServiceConfig(m_handle);
        // A failure here keeps the tests below from running at all.
        QVERIFY2(m_service.start(443), "the fake gateway needs port 443 inside the test namespace");
        QCOMPARE(m_service.gatewayPort(), 443);
    }

    void serviceReachedByName()
    {
        const QString service = QStringLiteral("http://signer.test:%1").arg(m_service.port());
        QVERIFY(m_service.answer("GET", "/zep/signer/notification", 200, QJsonObject{{"notifications", QJsonArray()}}));
        ZepClient client(service);
        client.getNotification();
        // The request goes out asynchronously; its record can be read only after this wait.
        QVERIFY(m_service.waitForRequests(1));
        const QJsonObject record = m_service.requestsTo("/zep/signer/notification").at(0).toObject();
        // The header shows that the name was used, not 127.0.0.1.
        QCOMPARE(FakeService::header(record, "Host"), QStringLiteral("signer.test:%1").arg(m_service.port()));
    }

    void derivedGatewayReached()
    {
        QVERIFY(m_service.reset());
        QVERIFY(m_service.scriptGateway({}, {R"({"request_id":"r1","status":{"code":910}})"}));
        const QString service = QStringLiteral("http://signer.test:%1").arg(m_service.port());
        const QString gateway = webSocketUrl(service);
        // The first label gains a "v", http becomes ws, and 443 replaces the service's own port.
        QCOMPARE(gateway, QStringLiteral("ws://signerv.test:443"));

        QWebSocket socket(QString(), QWebSocketProtocol::Version13);
        // A system proxy could look the name up outside the namespace.
        socket.setProxy(QNetworkProxy::NoProxy);
        // Both spies exist before open(), so no signal is missed.
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy received(&socket, &QWebSocket::textMessageReceived);
        socket.open(QUrl(gateway));
        QVERIFY(connected.wait(10000));
        socket.sendBinaryMessage(R"({"request":"/identification","request_id":"r1"})");
        QVERIFY(received.wait(10000));
        QVERIFY(received.at(0).at(0).toString().contains("910"));
        socket.close();

        QVERIFY(m_service.waitForRequests(3));
        const QJsonArray records = m_service.requests();
        const QJsonObject open = records.at(0).toObject();
        QCOMPARE(open.value("kind").toString(), QStringLiteral("ws-open"));
        // The port is in the header because 443 is not the default of ws, which is 80.
        QCOMPARE(FakeService::header(open, "Host"), QStringLiteral("signerv.test:443"));
        const QJsonObject frame = records.at(1).toObject();
        QCOMPARE(frame.value("kind").toString(), QStringLiteral("ws-frame"));
        // The request travels as a binary frame, while the answer above came as text.
        QCOMPARE(frame.value("type").toString(), QStringLiteral("binary"));
        QVERIFY(frame.value("data").toString().contains("/identification"));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestGateway test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gateway.moc"
