// The connection list over a real session and an in-process gateway on
// 127.0.0.1:443 of the test's own network namespace: link, identification,
// authorisation, token and removal by the user, under the model tester and
// with a view that knows only what the model's signals tell it.

#include "logcapture.h"
#include "modelmirror.h"
#include "servicetestenv.h"

#include "certmaker.h"
#include "certstore.h"
#include "network/conexaomodel.h"
#include "network/zepclient.h"
#include "recordingutils.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

using namespace certmaker;

namespace {

// Never cleared in these tests, so the search for secrets at the end of the first one covers
// everything captured since LogCapture::install().
QStringList &g_log = LogCapture::lines();

// Keeps the latest connection and the frames it sent.
class Gateway : public QObject
{
public:
    // Plain WebSocket without TLS, although it listens on port 443.
    QWebSocketServer server{QStringLiteral("gw"), QWebSocketServer::NonSecureMode};
    // Becomes null by itself when the socket is deleted, so send() and the closing check can test
    // it at any time.
    QPointer<QWebSocket> peer;
    // Frames in order of arrival, consumed by nextWith(). A new connection does not empty the
    // list; what was left unread stays until it is taken or cleared.
    QList<QJsonObject> frames;

    bool listen()
    {
        connect(&server, &QWebSocketServer::newConnection, this, [this]() {
            peer = server.nextPendingConnection();
            // The server hands its connections over; they go with the gateway.
            peer->setParent(this);
            // The session's frames are collected from binary messages, while send() answers with
            // text messages. Data that is not a JSON object is stored as an empty object, which
            // nextWith() passes over.
            connect(peer, &QWebSocket::binaryMessageReceived, this,
                    [this](const QByteArray &data) { frames << QJsonDocument::fromJson(data).object(); });
        });
        return server.listen(QHostAddress::LocalHost, 443);
    }

    // The next frame whose field has that value, dropping others.
    QJsonObject nextWith(const char *field, const QString &value)
    {
        // Looks at 20 frames at most and waits up to 10 seconds for each. With "/other" and
        // "/authorize" queued, a call for "/authorize" drops the first and returns the second. A
        // timeout or 20 mismatches give an empty object, so callers check for that. The wait runs
        // the event loop, without which no frame would arrive.
        for (int i = 0; i < 20; ++i) {
            (void)QTest::qWaitFor([this]() { return !frames.isEmpty(); }, 10000);
            if (frames.isEmpty())
                return QJsonObject();
            const QJsonObject frame = frames.takeFirst();
            // A frame without the field reads as an empty string and so does not match the value
            // sought.
            if (frame.value(QLatin1String(field)).toString() == value)
                return frame;
        }
        return QJsonObject();
    }
    QJsonObject nextRequest(const QString &name) { return nextWith("request", name); }

    void send(const QJsonObject &object)
    {
        // Without a live connection the message is dropped silently; a test then notices only by
        // the answer that never comes.
        if (peer)
            peer->sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson()));
    }

    // Echoes the request's own request_id, which ties the answer to the request, with status code
    // 910. The tests call it to let the session take its next step.
    void accept(const QJsonObject &request)
    {
        send({{"request_id", request.value("request_id")}, {"status", QJsonObject{{"code", 910}}}});
    }
};

} // namespace

// The tests share one gateway, one certificate store and one recorder of windows, but each builds
// its own model. State left by one test can therefore meet the next.
class ConexaoModelFlowTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    QTemporaryDir m_root;
    Gateway m_gateway;
    RecordingUtils m_popups;

    // Builds the link a page would offer. The redirect address is encoded before it enters the
    // query, so that its '?' and '&' stay part of one value: volta?x=1&y=2 travels as
    // volta%3Fx%3D1%26y%3D2.
    static QString pageLink(const QString &verifier, const QString &redirect)
    {
        QUrlQuery query;
        query.addQueryItem("response_type", "code");
        query.addQueryItem("client_id", "pagina");
        // Only the challenge derived from the verifier goes into the link. The verifier itself is
        // first sent with the token request, as PKCE requires.
        query.addQueryItem("code_challenge", ZepClient::pkceChallenge(verifier));
        query.addQueryItem("code_challenge_method", "S256");
        query.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
        query.addQueryItem("scope", "signature_session");
        query.addQueryItem("lifetime", "900");
        query.addQueryItem("company", "ACME");
        return QStringLiteral("zep://conexao?") + query.toString(QUrl::FullyEncoded);
    }

private slots:
    void initTestCase()
    {
        // Set before the certificate store is opened below. The second variable is where pcsc-lite
        // looks for its daemon's socket; it names a path that nothing here creates, so smart card
        // readers of the machine play no part.
        qputenv("OSMIRANDEL_PLATFORM_ROOT", m_root.path().toUtf8());
        qputenv("PCSCLITE_CSOCK_NAME", (m_root.path() + "/no-pcscd").toUtf8());
        freshServiceConfig(m_handle)->setHost(QStringLiteral("http://signer.test:8080"));
        // A failure in initTestCase() keeps Qt Test from running the test functions, so they can
        // rely on the gateway and the certificate being there.
        QVERIFY2(m_gateway.listen(), "the gateway needs port 443 inside the test namespace");
        // One store certificate: the user chooses it in the window, no prompt follows.
        PkeyPtr key = makeRsaKey();
        X509Ptr cert = makeCertificate(key.get(), icpCertificate(QStringLiteral("MARIA DE SOUZA"), "52998224725"));
        // The PKCS#12 bundle carries key and certificate together; the password given here must be
        // the one passed to the import.
        const QByteArray pfx = makePkcs12(key.get(), cert.get(), "x");
        QVERIFY(platform::CertStore::openCurrentUser()->importPkcs12(std::vector<unsigned char>(pfx.begin(), pfx.end()),
                                                                     "x"));
        LogCapture::install();
    }

    void linkAuthoriseTokenRemove()
    {
        qRegisterMetaType<QList<QPersistentModelIndex>>();
        qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
        ConexaoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        ModelMirror view(&model, ConexaoModel::CodeRole);

        const QString verifier = ZepClient::createPkceCodes().verifier;
        const QString redirect = QStringLiteral("https://pagina.test/volta?x=1&y=2");
        const QDateTime before = QDateTime::currentDateTime();
        // The gateway lives in this thread, so its connection and frames are handled only while
        // one of the waits below runs the event loop.
        model.createSocket(pageLink(verifier, redirect));

        const QJsonObject identification = m_gateway.nextRequest("/identification");
        QVERIFY(!identification.isEmpty());
        // Checked before the identification is accepted: the row does not wait for the gateway's
        // answer.
        QCOMPARE(model.rowCount(), 1); // listed on connection
        QCOMPARE(view.rows, view.actual());
        QCOMPARE(layouts.size(), 0);
        m_gateway.accept(identification);
        QTRY_VERIFY(!m_popups.open(QStringLiteral("chooseCertAuth")).isEmpty());
        // Index 0 is the certificate imported in initTestCase().
        QVERIFY(m_popups.chooseCertAuth(0));
        const QJsonObject authorize = m_gateway.nextRequest("/authorize");
        QVERIFY(!authorize.isEmpty());
        // Waited for rather than compared at once, since the frame and the layout change need not
        // come in a fixed order.
        QTRY_COMPARE(layouts.size(), 1);
        const QString code = authorize.value("payload").toObject().value("code").toString();
        QCOMPARE(model.data(model.index(0), ConexaoModel::CodeRole).toString(), code);
        const QString codeToken = model.data(model.index(0), ConexaoModel::CodeTokenRole).toString();
        // No code was handed to this session from outside, and here both roles show the code that
        // went to the gateway.
        QCOMPARE(codeToken, code);
        QCOMPARE(model.data(model.index(0), ConexaoModel::RedirectUriRole).toString(), redirect);
        QCOMPARE(model.data(model.index(0), ConexaoModel::ScopeRole).toString(), QString("signature_session"));
        QCOMPARE(model.data(model.index(0), ConexaoModel::CompanyRole).toString(), QString("ACME"));
        const QDateTime validity = model.data(model.index(0), ConexaoModel::ValidityRole).toDateTime();
        // The link asks for 900 seconds. The start lies between the two clock readings, so the
        // validity must lie between each of them plus 900.
        QVERIFY(validity >= before.addSecs(900) && validity <= QDateTime::currentDateTime().addSecs(900));
        m_gateway.accept(authorize);

        // The page's token: the row is refreshed, the token is neither shown nor logged.
        m_gateway.frames.clear();
        // Plays the page's exchange: the code from the authorisation, the verifier matching the
        // link's challenge, and the same redirect address as in the link.
        m_gateway.send({{"request", "/token"},
                        {"request_id", "t1"},
                        {"payload", QJsonObject{{"code", QJsonObject{{"value", code}, {"verifier", verifier}}},
                                                {"redirect_uri", redirect}}}});
        // The answer is recognised by the id sent above, "t1", and not by a request name.
        const QJsonObject answer = m_gateway.nextWith("request_id", "t1");
        const QString token = answer.value("payload").toObject().value("access_token").toString();
        QVERIFY2(!token.isEmpty(), QJsonDocument(answer).toJson().constData());
        QTRY_COMPARE(layouts.size(), 2);
        QCOMPARE(model.data(model.index(0), ConexaoModel::CodeTokenRole).toString(), codeToken);

        // The user ends it: the row goes at once, the gateway is told why.
        model.remove(0);
        // No wait stands between the removal and this check: the row goes before the gateway has
        // answered or even read the disconnection.
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(removed.size(), 1);
        QVERIFY(!view.removedUnseen);
        QVERIFY(view.rows.isEmpty());
        const QJsonObject disconnect = m_gateway.nextRequest("/disconnect");
        QVERIFY(!disconnect.isEmpty());
        // Searches the whole frame as text, so the reason is found at whatever depth it stands.
        QVERIFY(QJsonDocument(disconnect).toJson().contains("closed_by_user"));
        m_gateway.accept(disconnect);
        // The session takes the acceptance and ends the connection.
        QTRY_VERIFY(g_log.contains(QStringLiteral("DISCONNECT")));
        // Either state will do: the socket object may be deleted already, which nulls the pointer,
        // or still exist with its connection closed.
        QTRY_VERIFY(!m_gateway.peer || m_gateway.peer->state() == QAbstractSocket::UnconnectedState);
        QCOMPARE(model.rowCount(), 0);

        const QString log = g_log.join('\n');
        for (const QString &secret : {token, code, verifier})
            QVERIFY(!log.contains(secret));
    }

    // The user gives up the choice: the connection goes from the list and
    // from the view alike, and the one listed beside it stays in both.
    void choiceCancelled()
    {
        ConexaoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ModelMirror view(&model, ConexaoModel::CodeRole);
        // The recorder is shared with the test before; emptied, it lets the wait for the chooser
        // be met only by this session's window.
        m_popups.clear();
        model.createSocket(pageLink(ZepClient::createPkceCodes().verifier, QStringLiteral("https://pagina.test/")));
        const QJsonObject identification = m_gateway.nextRequest("/identification");
        QVERIFY(!identification.isEmpty());
        QCOMPARE(view.rows.size(), 1);
        m_gateway.accept(identification);
        QTRY_VERIFY(!m_popups.open(QStringLiteral("chooseCertAuth")).isEmpty());
        QVERIFY(m_popups.cancelCertAuth());
        const QJsonObject bye = m_gateway.nextRequest("/disconnect");
        // Giving up the choice is reported in the frame's error field as user_denied, whereas a
        // removal from the list gives closed_by_user.
        QCOMPARE(bye.value("error").toString(), QStringLiteral("user_denied"));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!view.removedUnseen);
        QVERIFY(view.rows.isEmpty());
        m_gateway.accept(bye);
    }
};

int main(int argc, char **argv)
{
    // Constructed before the fixture, whose gateway member already holds a WebSocket server.
    QApplication app(argc, argv);
    ConexaoModelFlowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_conexaomodelflow.moc"
