#include "logcapture.h"
#include "app/apphooks.h"
#include "servicetest.h"

#include "fakeservice.h"
#include "popuphelper.h"
#include "network/logupload.h"

#include "core/startup.h"
#include "network/conexaomodel.h"
#include "network/messagereceiver.h"
#include "network/zepclient.h"

#include <QApplication>
#include <QQuickView>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

using namespace PopupHelper;

// Records the links the receiver hands to the connection list.
class RecordingModel : public ConexaoModel
{
    Q_OBJECT
public:
    QStringList links;
public slots:
    // Stores the text and opens no socket, so the rows need no gateway to answer.
    void createSocket(QString signatureRequestUrl) { links << signatureRequestUrl; }
};

// A client whose provider authorisation is pending.
class RecordingClient : public ZepClient
{
    Q_OBJECT
public:
    QStringList importUris;
    QStringList signerUris;
public slots:
    void receiveOauthUri(QString uri) { importUris << uri; }
    void receiveSignerOauthUri(QString uri) { signerUris << uri; }
};

namespace {
// A reference to the capture's own list: lines logged later show up here, and clear() empties the
// capture itself.
QStringList &g_log = LogCapture::lines();
} // namespace

class MessageReceiverTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    FakeService m_service;

    static QString h() { return QStringLiteral("zep://") + linkHost(); }

private slots:
    void initTestCase()
    {
        QVERIFY(ServiceTest::start(m_handle, m_service));
        QFile log(logsDir() + "/" + logFileName(QDate::currentDate()));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("line of today\n");
        log.close();
    }

    void init()
    {
        QVERIFY(ServiceTest::reset(m_service));
        QVERIFY(m_service.answer("POST", "/zep/maintenance/upload_log", 200, QString()));
    }

    void cleanup() { deleteAll(); }

    void dispatch_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("connections");
        QTest::addColumn<QStringList>("warnings"); // titles, in order
        QTest::addColumn<QStringList>("hsm");
        QTest::addColumn<QStringList>("cloudImport");
        QTest::addColumn<QStringList>("cloudSigner");
        QTest::addColumn<int>("uploads");

        const QString app = "/opt/osmirandel/Osmirandel";
        const QString conn1 = "zep://?client_id=one&redirect_uri=https%3A%2F%2Fp.example%2Fcb%3Fa%3D1%26b%3D2";
        const QString conn2 = "zep://?client_id=two";
        const QString a1 = h() + "/import?type=A1";
        const QString a3 = h() + "/import?type=A3";
        const QString hsm = h() + "/import?type=HSM&psc=Vidaas";
        const QString cloudImport = h() + "/psc_cloud_import?code=AUTHCODE1";
        const QString cloudSigner = h() + "/psc_cloud_signer?error=access_denied";
        const QString upload = h() + "/?token=UPLOADTOKEN&lastDays=2";
        const QString fileTitle = "Importação Certificado em Arquivo";
        const QString tokenTitle = "Importação Token ou SmartCard";
        const QStringList none;

        QTest::newRow("show only") << app + " -show" << none << none << none << none << none << 0;
        QTest::newRow("connection") << app + " " + conn1 << QStringList{conn1} << none << none << none << none << 0;
        QTest::newRow("only the first connection")
            << app + " " + conn1 + " " + conn2 << QStringList{conn1} << none << none << none << none << 0;
        QTest::newRow("import then connection") << app + " " + a1 + " " + conn2 << QStringList{conn2}
                                                << QStringList{fileTitle} << none << none << none << 0;
        QTest::newRow("token import") << app + " " + a3 << none << QStringList{tokenTitle} << none << none << none << 0;
        QTest::newRow("unknown import type")
            << app + " " + h() + "/import?type=XYZ" << none << none << none << none << none << 0;
        QTest::newRow("hsm import") << app + " " + hsm << none << none << QStringList{"Vidaas"} << none << none << 0;
        QTest::newRow("hsm without provider")
            << app + " " + h() + "/import?type=HSM" << none << none << QStringList{""} << none << none << 0;
        QTest::newRow("import link inside a connection link")
            << app + " zep://?type=A3&redirect_uri=" + h() + "/import" << none << QStringList{tokenTitle} << none
            << none << none << 0;
        QTest::newRow("cloud redirects go on")
            << app + " " + cloudImport + " " + cloudSigner + " " + conn2 << QStringList{conn2} << none << none
            << QStringList{cloudImport} << QStringList{cloudSigner} << 0;
        // The upload's own result window is the only warning.
        QTest::newRow("upload stops the rest")
            << app + " " + upload + " " + conn1 << none << QStringList{"Envio de log"} << none << none << none << 1;
        QTest::newRow("connection stops the rest")
            << app + " " + conn2 + " " + upload << QStringList{conn2} << none << none << none << none << 0;
    }

    void dispatch()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, connections);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, hsm);
        QFETCH(QStringList, cloudImport);
        QFETCH(QStringList, cloudSigner);
        QFETCH(int, uploads);

        RecordingModel model;
        RecordingClient client;
        Config::instance()->pendingOAuthClient = &client;
        MessageReceiver receiver(&model, nullptr);
        // Both spies have to exist before the message goes in, since a signal emitted during
        // receivedMessage() would otherwise be missed.
        QSignalSpy hsmSpy(&receiver, &MessageReceiver::importHsmRequested);
        QSignalSpy uploaded(LogUpload::instance(), &LogUpload::logsUploaded);

        receiver.receivedMessage(7, message.toUtf8());
        // The upload runs asynchronously. The wait turns the event loop until the signal comes,
        // and the result window must be open before the titles are collected below.
        if (uploads) {
            QVERIFY(uploaded.wait(10000));
            const QJsonArray records = m_service.requestsTo("/zep/maintenance/upload_log");
            QCOMPARE(records.size(), uploads);
            QCOMPARE(FakeService::header(records.at(0).toObject(), "token"), QString("UPLOADTOKEN"));
            QVERIFY(waitForPopup("Warning.qml"));
        }
        settle();

        QCOMPARE(model.links, connections);
        QStringList titles;
        for (QQuickView *view : openPopups("Warning.qml"))
            titles << text(view, "titleText");
        QCOMPARE(titles, warnings);
        QStringList providers;
        // Each spy entry is the argument list of one emission; the provider is its first argument.
        for (const auto &arguments : hsmSpy)
            providers << arguments.at(0).toString();
        QCOMPARE(providers, hsm);
        QCOMPARE(client.importUris, cloudImport);
        QCOMPARE(client.signerUris, cloudSigner);
        // For rows with 0 this shows that no upload finished; for the upload row, that it finished
        // exactly once.
        QCOMPARE(uploaded.size(), uploads);
        // No loading window is left behind.
        QVERIFY(openPopups("Loading.qml").isEmpty());
        Config::instance()->pendingOAuthClient = nullptr;

        const QString log = g_log.join('\n');
        // All four values are searched for in every row, whether or not its message held them; the
        // failing value is printed as the message.
        for (const char *secret : {"UPLOADTOKEN", "AUTHCODE1", "client_id=one", "p.example"})
            QVERIFY2(!log.contains(secret), secret);
    }

    void redirectWithoutPendingClientIsIgnored()
    {
        RecordingModel model;
        Config::instance()->pendingOAuthClient = nullptr;
        MessageReceiver receiver(&model, nullptr);
        // With no client pending the redirect is dropped, but the reading goes on: the connection
        // link after it still arrives.
        receiver.receivedMessage(1, ("app " + h() + "/psc_cloud_import?code=X " + "zep://?client_id=z").toUtf8());
        QCOMPARE(model.links, QStringList{"zep://?client_id=z"});
    }

    void setActiveWindowRaisesTheParentWindow()
    {
        QQuickWindow window;
        window.setObjectName("MainWindow");
        RecordingModel model;
        auto *receiver = new MessageReceiver(&model, &window);
        QVERIFY(!window.isVisible());
        receiver->setActiveWindow();
        QVERIFY(window.isVisible());

        // A parent that is a plain QObject has no window to raise, so the call only leaves a log
        // line.
        QObject notAWindow;
        MessageReceiver orphan(&model, &notAWindow);
        // Cleared first, so that the line found below can only come from this call.
        g_log.clear();
        orphan.setActiveWindow();
        QVERIFY(g_log.contains("The winId is null"));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installPopupBridge();
    MessageReceiverTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messagereceiver.moc"
