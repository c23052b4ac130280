// A browser connection against an in-process gateway on 127.0.0.1:443 of
// the test's own network namespace (signerv.test is the gateway of the
// service address signer.test). The test plays both gateway and page, and
// drives the session's timers through their slots instead of waiting.

#include "logcapture.h"
#include "app/apphooks.h"
#include "servicetestenv.h"

#include "certmaker.h"
#include "certstore.h"
#include "dao/connectiondao.h"
#include "network/conexaomodel.h"
#include "network/slotcertificatetoken.h"
#include "network/slotsocket.h"
#include "network/zepclient.h"
#include "crypto/x509manager.h"
#include "popuphelper.h"

#include <QQuickItem>
#include <QQuickView>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

using namespace certmaker;

namespace {

// A reference to the capture's own list, so counts taken from it grow as the code under test logs.
QStringList &logLines = LogCapture::lines();
// Codes, verifiers and tokens handed out; none may reach a log line.
QStringList secrets;

const QString kCpf = QStringLiteral("52998224725");
// Holds its own query with "&" and "=", so it survives the link only if it is encoded as a single
// value there.
const QString kRedirect = QStringLiteral("https://pagina.test/volta?x=1&y=2");

// Gives the 32 raw bytes; hashText turns them into the base64 text that a page sends.
QByteArray digestOf(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

bool verifies(X509 *certificate, const QByteArray &digest, const QByteArray &signature)
{
    return certmaker::verifySignature(certificate, digest, signature);
}

// The gateway: keeps the latest connection, records the frames it receives.
class Gateway : public QObject
{
public:
    // Plain WebSocket without TLS, although it listens on port 443.
    QWebSocketServer server{QStringLiteral("gw"), QWebSocketServer::NonSecureMode};
    // The newest connection. It becomes null when the socket is deleted, which is why sending and
    // dropping check it first.
    QPointer<QWebSocket> peer;
    // A queue that next() takes from the front; tests clear it when frames of an earlier step
    // could be mistaken for an answer.
    QList<QJsonObject> frames;
    int connections = 0;

    bool listen()
    {
        connect(&server, &QWebSocketServer::newConnection, this, [this]() {
            peer = server.nextPendingConnection();
            // The server hands its connections over; they go with the gateway.
            peer->setParent(this);
            // Raised after peer is set, so a test that sees the new count already talks to the new
            // connection.
            ++connections;
            // The session's frames are read from binary messages, while the gateway's own go out
            // as text. Data that is no JSON object is recorded as an empty object.
            connect(peer, &QWebSocket::binaryMessageReceived, this,
                    [this](const QByteArray &data) { frames << QJsonDocument::fromJson(data).object(); });
        });
        return server.listen(QHostAddress::LocalHost, 443);
    }

    // The next frame received (waiting for it); an empty object when none came.
    QJsonObject next(int timeoutMs = 10000)
    {
        (void)QTest::qWaitFor([this]() { return !frames.isEmpty(); }, timeoutMs);
        // Also runs after a timeout, so callers must treat an empty object as "nothing came".
        return frames.isEmpty() ? QJsonObject() : frames.takeFirst();
    }
    // Waits for a frame of that request, dropping others.
    QJsonObject nextRequest(const QString &name)
    {
        // Bounded at 20 frames, so a session that keeps sending other requests cannot hold the
        // test forever.
        for (int i = 0; i < 20; ++i) {
            const QJsonObject frame = next();
            // An empty frame ends the search at once, so a silent session costs one timeout and
            // not twenty.
            if (frame.isEmpty() || frame.value("request").toString() == name)
                return frame;
        }
        return QJsonObject();
    }
    void send(const QJsonObject &object)
    {
        QVERIFY(peer);
        peer->sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson()));
    }
    // Answers a request of the session with status 910, the code for success throughout these
    // tests. The session finds the request by the repeated id.
    void accept(const QJsonObject &request)
    {
        send({{"request_id", request.value("request_id")}, {"status", QJsonObject{{"code", 910}}}});
    }
    // Sends a page's request as the gateway relays it and returns the next frame as the answer. It
    // does not match ids, so nothing else may be due from the session at that moment.
    QJsonObject page(const QString &name, const QString &token, const QJsonObject &payload, const QString &id)
    {
        // Without this a frame left unread by an earlier step would be returned as the answer.
        frames.clear();
        send({{"request", name}, {"request_id", id}, {"access_token", token}, {"payload", payload}});
        return next();
    }
    void drop()
    {
        QVERIFY(peer);
        // Ends the connection without a closing handshake, which the session must take as a loss
        // and not as a normal end.
        peer->abort();
    }
    // Whether the connection has ended at the gateway's end: every frame the
    // session sent on it has come in by then.
    bool closed() const { return !peer || peer->state() == QAbstractSocket::UnconnectedState; }
    // A status for a request the session never made, and the frames that
    // came in before the session's answer to it: by then the session has
    // acted on everything sent before.
    QList<QJsonObject> roundTrip()
    {
        // The session answers an unknown id with "RequestId <id> not found". Sending the id
        // round-trip therefore brings back exactly this text, which no other request causes.
        const QString marker = QStringLiteral("RequestId round-trip not found");
        send({{"request_id", "round-trip"}, {"status", QJsonObject{{"code", 910}}}});
        const auto answered = [&]() {
            for (const QJsonObject &frame : qAsConst(frames)) {
                if (frame.value("status").toObject().value("detail").toString() == marker)
                    return true;
            }
            return false;
        };
        // On a timeout the list holds one object instead of being empty, so a comparison with an
        // empty list fails rather than passing by silence.
        if (!QTest::qWaitFor(answered, 10000))
            return {QJsonObject{{"missing", marker}}};
        QList<QJsonObject> before;
        // Ends for certain, because the wait above has seen the marker in the queue.
        while (frames.first().value("status").toObject().value("detail").toString() != marker)
            before << frames.takeFirst();
        // Takes the marker out as well, so the queue then holds just what came after it.
        frames.removeFirst();
        return before;
    }
};

// What a page and the gateway know of one connection. The texts stay empty from the step where
// authorise() gave up, so tests check the socket, code or token before relying on them.
struct Session
{
    // Sessions delete themselves after closing; the guarded pointer turns null then, and tests
    // wait for that as the sign of the end.
    QPointer<SlotSocket> socket;
    QString code;
    QString verifier;
    QString token;
    QString identificationId;
};

// An answer without a status, or no answer at all, gives 0, which matches none of the codes
// expected here.
int statusCode(const QJsonObject &answer)
{
    return answer.value("status").toObject().value("code").toInt();
}

// The sessions' clock is the test's while it lives: it stands still until
// the test moves it.
struct TestClock
{
    // Starts at the real time, so expiry times computed from it stay plausible to code that reads
    // the system clock.
    QDateTime now = QDateTime::currentDateTimeUtc();
    TestClock()
    {
        // The function keeps a pointer to this object, so it must stay where it was built; the
        // destructor takes the function out again before the object goes.
        SlotSocket::setClock([this]() { return now; });
    }
    ~TestClock() { SlotSocket::setClock(nullptr); }
};

} // namespace

class TestSlotSocket : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    // Holds the certificate store of the run and disappears with the test object.
    QTemporaryDir m_root;
    Gateway m_gateway;
    PkeyPtr m_key = makeRsaKey();
    // The one store certificate, kept so that signatures can be checked against it and its alias
    // computed.
    X509Ptr m_cert;

    QString link(const QString &scope, const QString &challenge, int lifetime = 600)
    {
        QUrlQuery query;
        query.addQueryItem("response_type", "code");
        query.addQueryItem("client_id", "pagina");
        query.addQueryItem("code_challenge", challenge);
        query.addQueryItem("code_challenge_method", "S256");
        // Encoded before it is added, because QUrlQuery would otherwise read the "&" in the
        // address as the start of another item. Its "x=1&y=2" travels as "x%3D1%26y%3D2", and the
        // full encoding below leaves these escapes as they are.
        query.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(kRedirect)));
        query.addQueryItem("scope", scope);
        query.addQueryItem("state", "estado");
        query.addQueryItem("lifetime", QString::number(lifetime));
        return QStringLiteral("zep://conexao?") + query.toString(QUrl::FullyEncoded);
    }

    // The user picks the certificate at index in the connection's window.
    static bool chooseInWindow(int index)
    {
        // Waits for the window, since it opens some time after the identification is accepted;
        // false when it does not appear.
        QQuickView *window = PopupHelper::waitForPopup(QStringLiteral("ChooseCertAuthorizeDesktop.qml"));
        if (!window)
            return false;
        // The index must be set before the click, because accepting takes whatever is current in
        // the box.
        PopupHelper::find(window, QStringLiteral("pscsComboBox"))->setProperty("currentIndex", index);
        return PopupHelper::click(window, QStringLiteral("acceptButton"));
    }

    // Link, identification, the one store certificate chosen in the window
    // (its key needs no password), authorisation.
    // expirySeconds: the expiry each connection gives the session (as the
    // connection list does).
    Session authorise(const QString &scope, int lifetime = 600, int expirySeconds = 600)
    {
        Session s;
        s.verifier = ZepClient::createPkceCodes().verifier;
        // Made without a parent: the session ends its own life after closing, so callers keep the
        // guarded pointer and not this one.
        auto *socket = new SlotSocket(nullptr);
        s.socket = socket;
        // Connected before the link is opened, so that the first connection gets an expiry too.
        // The signal comes again after a reconnection and asks for a new expiry then as well.
        connect(socket, &SlotSocket::connected, socket,
                [expirySeconds](SlotSocket *session) { session->setExpiry(SlotSocket::now().addSecs(expirySeconds)); });
        // A disconnection of an earlier session may still be queued and must not precede this
        // identification.
        m_gateway.frames.clear();
        socket->requestUrl(link(scope, ZepClient::pkceChallenge(s.verifier), lifetime), QString());
        const QJsonObject identification = m_gateway.nextRequest("/identification");
        if (identification.isEmpty())
            return s;
        // Kept so that a test can later repeat the acceptance of this very request.
        s.identificationId = identification.value("request_id").toString();
        // The acceptance is what makes the session open the certificate window, so it has to come
        // before the choice.
        m_gateway.accept(identification);
        if (!chooseInWindow(0))
            return s;
        const QJsonObject authorize = m_gateway.nextRequest("/authorize");
        // The session makes the code itself and shows it to the gateway here; the page later has
        // to present the same one.
        s.code = authorize.value("payload").toObject().value("code").toString();
        // Recorded before anything else can fail, so the final check of the log covers sessions of
        // failed tests too.
        secrets << s.code << s.verifier;
        // Returns without waiting for the session to read this acceptance; tests that depend on it
        // wait on their own.
        m_gateway.accept(authorize);
        return s;
    }

    // The verifier is the one behind the challenge in the link. The tests spoil one of the three
    // values at a time to see which check refuses.
    QJsonObject tokenPayload(const QString &code, const QString &verifier, const QString &redirect)
    {
        return {{"code", QJsonObject{{"value", code}, {"verifier", verifier}}}, {"redirect_uri", redirect}};
    }

    Session tokenised(const QString &scope)
    {
        Session s = authorise(scope);
        // Sent with an empty access token, because the page receives its first one through this
        // answer.
        const QJsonObject answer =
            m_gateway.page("/token", QString(), tokenPayload(s.code, s.verifier, kRedirect), "t1");
        s.token = answer.value("payload").toObject().value("access_token").toString();
        // A refused request leaves an empty text here, which the final check of the log skips.
        secrets << s.token;
        return s;
    }

    QJsonObject signatureRequest(const QStringList &hashes, const QString &alias = QString())
    {
        QJsonArray list;
        // The ids are the positions "0", "1" and so on, so an answer's order can be checked
        // against the request.
        for (int i = 0; i < hashes.size(); ++i)
            list.append(QJsonObject{{"hash", hashes.at(i)}, {"id", QString::number(i)}});
        return {{"hashes", list}, {"certificate_alias", alias}};
    }

    QString hashText(const QByteArray &text) { return QString::fromLatin1(digestOf(text).toBase64()); }

    // The connection row's validity text; empty without a row.
    static QString rowValidity(const QString &code)
    {
        QSqlQuery query;
        query.prepare(QStringLiteral("SELECT validity FROM connection WHERE code = ?"));
        query.addBindValue(code);
        // A failed query and a missing row both give an empty text; callers use it as proof that
        // the row is gone.
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    }
    static QString utc(const QDateTime &when)
    {
        // The same text form as the stored validity, so the two can be compared directly. It drops
        // the milliseconds, so times within one second read alike.
        return when.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    }

    QTimer *timer(SlotSocket *socket, const char *name)
    {
        // Finds a timer by its object name within the session; a renamed timer gives null.
        return socket->findChild<QTimer *>(QString::fromLatin1(name));
    }

    // The gateway drops the session, which is to retry after delay ms; the
    // retry is made at once. Its reconnection request.
    QJsonObject loseAndResume(SlotSocket *socket, int delay)
    {
        QTimer *reconnect = timer(socket, "reconnectTimer");
        m_gateway.drop();
        // Waits for the timer to be armed with exactly this delay, which also tells how many
        // losses the session has counted. The real delay is not waited for.
        if (!QTest::qWaitFor([&]() { return reconnect->isActive() && reconnect->interval() == delay; }))
            return QJsonObject();
        // Read before the retry, so the wait below cannot mistake the old connection for the new
        // one.
        const int before = m_gateway.connections;
        // Calls the slot directly, as the timer would after its delay.
        QMetaObject::invokeMethod(socket, "reconnectSocket");
        if (!QTest::qWaitFor([&]() { return m_gateway.connections == before + 1; }))
            return QJsonObject();
        // Comes back unanswered: the caller decides whether the reconnection is accepted or left
        // to count as another loss.
        return m_gateway.nextRequest("/reconnect");
    }

    void end(Session &s)
    {
        if (s.socket)
            s.socket->closeSession();
        // Waits for the deletion, so that no session of this test can send frames into the next
        // one.
        QTRY_VERIFY(!s.socket);
    }

private slots:
    void initTestCase()
    {
        // Set before the configuration and the store are first opened, so the run touches neither
        // the user's certificates nor real card readers.
        qputenv("OSMIRANDEL_PLATFORM_ROOT", m_root.path().toUtf8());
        qputenv("PCSCLITE_CSOCK_NAME", (m_root.path() + "/no-pcscd").toUtf8());
        // The session derives its gateway from this service address, so it must be set before the
        // first link is opened.
        freshServiceConfig(m_handle)->setHost(QStringLiteral("http://signer.test:8080"));
        QVERIFY(m_gateway.listen());
        CertificateSpec profile = icpCertificate(QStringLiteral("MARIA DE SOUZA"), kCpf);
        m_cert = makeCertificate(m_key.get(), profile);
        const QByteArray pfx = makePkcs12(m_key.get(), m_cert.get(), "x");
        QVERIFY(platform::CertStore::openCurrentUser()->importPkcs12(std::vector<unsigned char>(pfx.begin(), pfx.end()),
                                                                     "x"));
        // Installed once the set-up is done and before the first session, so the check at the end
        // covers the messages of all sessions.
        LogCapture::install();
    }

    // The identification names the application as the service client does.
    void identificationFrame()
    {
        const QString verifier = ZepClient::createPkceCodes().verifier;
        const QString challenge = ZepClient::pkceChallenge(verifier);
        QPointer<SlotSocket> socket = new SlotSocket(nullptr);
        m_gateway.frames.clear();
        socket->requestUrl(link("single_signature", challenge), QString());
        const QJsonObject identification = m_gateway.nextRequest("/identification");
        // 32 bytes in base64url without padding take 43 characters, since 256 bits in groups of 6
        // round up to 43. Codes and access tokens have the same length.
        QCOMPARE(identification.value("request_id").toString().size(), 43);
        QCOMPARE(identification.value("machine_id").toString(), Config::instance()->getMachineId());
        const QJsonObject payload = identification.value("payload").toObject();
        // The gateway is given a hash of the challenge and not the challenge from the link itself.
        QCOMPARE(payload.value("identification_token").toString(), SlotSocket::hashBase64Url(challenge.toUtf8()));
        const QJsonObject app = payload.value("app").toObject();
        QCOMPARE(app.value("name").toString(), QStringLiteral("osmirandel-signer"));
        QCOMPARE(app.value("version").toString(), QStringLiteral(OSM_VERSION));
        QCOMPARE(app.value("so").toObject().value("name").toString(), QSysInfo::productType());
        socket->closeSession();
        QTRY_VERIFY(!socket);
    }

    void identificationAndAuthorisation()
    {
        Session s = authorise("multi_signature");
        QVERIFY(s.socket);
        QCOMPARE(s.code.size(), 43);
        // A second insert under the same code must fail, which proves that the authorisation has
        // already written the row.
        QVERIFY(ConnectionDAO::insert(ConnectionDAO(QDateTime::currentDateTimeUtc().addSecs(60), s.code, ""))
                == false); // the row is there already
        // The link is stored in the configuration under the session's code, so both must go
        // together when the connection ends.
        QCOMPARE(Config::value(s.code).toString().left(6), QStringLiteral("zep://"));
        end(s);
        QVERIFY(!ConnectionDAO::acceptsAccessToken(s.code, "x"));
        // The link goes with its connection.
        QVERIFY(!Config::value(s.code).isValid());
    }

    void closedOnce()
    {
        Session s = authorise("signature_session");
        QSignalSpy disconnected(s.socket.data(), &SlotSocket::disconnected);
        // Drops the frames of the authorisation, so that just the frames of the closing are
        // counted below.
        m_gateway.frames.clear();
        const int before = logLines.count(QStringLiteral("Já desconectado"));
        s.socket->closeSession();
        s.socket->closeSession();
        // Three attempts in all: the first closes, and the other two may add neither a signal nor
        // a frame, and together one log line.
        s.socket->sendDisconnect("closed_by_user");
        QCOMPARE(disconnected.count(), 1);
        QCOMPARE(logLines.count(QStringLiteral("Já desconectado")), before + 1);
        QCOMPARE(m_gateway.nextRequest("/disconnect").value("error").toString(), QStringLiteral("user_denied"));
        QTRY_VERIFY(!s.socket);
        // Order matters here: once the gateway's end is closed no frame can still be on its way,
        // so the empty queue proves that a single disconnection was sent.
        QTRY_VERIFY(m_gateway.closed());
        QVERIFY(m_gateway.frames.isEmpty());
    }

    void tokenChecks_data()
    {
        QTest::addColumn<bool>("goodCode");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<bool>("goodVerifier");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        // The values are checked in a fixed order: code (915), redirect address (916), then
        // verifier (917). Rows with several wrong values show which check comes first.
        QTest::newRow("all wrong: code first") << false << "x" << false << 915 << "code param is invalid";
        QTest::newRow("redirect before verifier")
            << true << kRedirect + "/" << false << 916 << "redirect_uri param is invalid";
        // With code and address right, the verifier alone decides; it must hash to the challenge
        // given in the link.
        QTest::newRow("verifier") << true << kRedirect << false << 917 << "code_verifier param is invalid";
        QTest::newRow("accepted") << true << kRedirect << true << 910 << "";
    }
    void tokenChecks()
    {
        QFETCH(bool, goodCode);
        QFETCH(QString, redirect);
        QFETCH(bool, goodVerifier);
        Session s = authorise("single_signature");
        QSignalSpy tokenized(s.socket.data(), &SlotSocket::tokenized);
        // Adding an "x" keeps the value close to the real one, so that a comparison of just the
        // beginning would be noticed.
        const QJsonObject answer = m_gateway.page(
            "/token", QString(),
            tokenPayload(goodCode ? s.code : s.code + "x", goodVerifier ? s.verifier : s.verifier + "x", redirect),
            "t1");
        QCOMPARE(answer.value("request_id").toString(), QStringLiteral("t1"));
        QTEST(statusCode(answer), "status");
        QTEST(answer.value("status").toObject().value("detail").toString(), "detail");
        const QJsonObject payload = answer.value("payload").toObject();
        if (statusCode(answer) == 910) {
            QCOMPARE(payload.value("access_token").toString().size(), 43);
            QCOMPARE(payload.value("token_type").toString(), QStringLiteral("Bearer"));
            // Comes from the lifetime in the link, which is 600 unless a test asks for another.
            QCOMPARE(payload.value("expires_in").toInt(), 600);
            QCOMPARE(payload.value("scope").toString(), QStringLiteral("single_signature"));
            QCOMPARE(payload.value("authorized_identification_type").toString(), QStringLiteral("CPF"));
            // Read from the chosen certificate, so the page learns who authorised the connection.
            QCOMPARE(payload.value("authorized_identification").toString(), kCpf);
            QCOMPARE(tokenized.count(), 1);
            // The token of the answer must also be the one stored in the connection's row.
            QVERIFY(ConnectionDAO::acceptsAccessToken(s.code, payload.value("access_token").toString()));
        } else {
            // A refusal must carry no payload at all, so that nothing of the token reaches the
            // page.
            QVERIFY(payload.isEmpty());
            QCOMPARE(tokenized.count(), 0);
        }
        end(s);
    }

    // A page cannot keep a connection for longer than a day.
    void lifetimeCappedAtADay()
    {
        // Asks for the largest 32-bit signed number of seconds, which must be cut to 24 × 3600 =
        // 86400.
        Session s = authorise("signature_session", 2147483647);
        const QJsonObject answer =
            m_gateway.page("/token", QString(), tokenPayload(s.code, s.verifier, kRedirect), "t1");
        QCOMPARE(statusCode(answer), 910);
        QCOMPARE(answer.value("payload").toObject().value("expires_in").toInt(), 86400);
        // An upper bound instead of equality, because real time has moved on since the answer was
        // made.
        QVERIFY(s.socket->expiry() <= QDateTime::currentDateTimeUtc().addSecs(86400));
        secrets << answer.value("payload").toObject().value("access_token").toString();
        end(s);
    }

    // The lifetime runs from the first token answer: a gateway that drops
    // and resumes the connection, or a page that asks for its token again,
    // keeps it no longer. The session's clock is the test's.
    void lifetimeEndsFromTheFirstToken()
    {
        // Made before the session, so that all its times are counted from the test's clock.
        TestClock test;
        QDateTime &clock = test.now;
        const QDateTime start = clock;
        ConexaoModel model;
        // The link asks for 300 seconds, while each connection offers an expiry 600 seconds ahead;
        // the two differ so that the test can tell which one won.
        Session s = authorise("signature_session", 300);
        model.followSession(s.socket);
        clock = start.addSecs(100);
        QJsonObject answer = m_gateway.page("/token", QString(), tokenPayload(s.code, s.verifier, kRedirect), "t1");
        QCOMPARE(statusCode(answer), 910);
        // The first token came at 100 seconds with a lifetime of 300, so the end is fixed at 400.
        const QDateTime last = start.addSecs(400);
        QCOMPARE(s.socket->expiry(), last);

        clock = start.addSecs(250);
        // At 250 seconds the gateway drops the connection. The reconnection offers 250 + 600 = 850
        // as the new expiry, which must not replace 400.
        const QJsonObject reconnect = loseAndResume(s.socket, 10000);
        QVERIFY(!reconnect.isEmpty());
        m_gateway.accept(reconnect);
        // The row in the model shows that the session has reported itself connected again, so the
        // expiry below is read after that step.
        QTRY_COMPARE(model.rowCount(), 1);
        QCOMPARE(s.socket->expiry(), last);

        clock = start.addSecs(300);
        // The same code and verifier are accepted again. Counting from here would give 300 + 300 =
        // 600, but the end stays at 400.
        answer = m_gateway.page("/token", QString(), tokenPayload(s.code, s.verifier, kRedirect), "t2");
        QCOMPARE(statusCode(answer), 910);
        QCOMPARE(answer.value("payload").toObject().value("expires_in").toInt(), 300);
        s.token = answer.value("payload").toObject().value("access_token").toString();
        // The second answer's token is the one used from here on, so it is also the one recorded.
        secrets << s.token;
        QCOMPARE(s.socket->expiry(), last);
        QCOMPARE(rowValidity(s.code), utc(last));

        // 399 seconds, the last whole second before the end, is still served; at 450 the answer is
        // 925.
        clock = last.addSecs(-1);
        QCOMPARE(statusCode(m_gateway.page("/signature", s.token, signatureRequest({hashText("a")}), "s1")), 910);
        clock = last.addSecs(50);
        QCOMPARE(statusCode(m_gateway.page("/signature", s.token, signatureRequest({hashText("b")}), "s2")), 925);
        // Runs the expiry timer's slot by hand; with the clock past the end it asks the gateway
        // for the disconnection.
        QVERIFY(QMetaObject::invokeMethod(s.socket, "checkAndDisconnectExpiredConnection"));
        QCOMPARE(m_gateway.nextRequest("/disconnect").value("error").toString(), QStringLiteral("expired_connection"));
        end(s);
    }

    // The session's own token and expiry decide; the row follows them.
    void validityFollowsTheSession()
    {
        TestClock clock;
        // Authorised with a little time left; the token gives it its lifetime.
        Session s = authorise("signature_session", 600, 3);
        // The test's clock stands still, so the expiry can be compared exactly.
        QCOMPARE(s.socket->expiry(), clock.now.addSecs(3));
        QCOMPARE(rowValidity(s.code), utc(s.socket->expiry()));
        const QJsonObject answer =
            m_gateway.page("/token", QString(), tokenPayload(s.code, s.verifier, kRedirect), "t1");
        s.token = answer.value("payload").toObject().value("access_token").toString();
        secrets << s.token;
        // The lifetime counts from the token, which replaces the short 3 seconds of the
        // authorisation with 600.
        QCOMPARE(s.socket->expiry(), clock.now.addSecs(600));
        QCOMPARE(rowValidity(s.code), utc(s.socket->expiry()));
        // Past the expiry the authorisation gave.
        clock.now = clock.now.addSecs(4);
        // Four seconds have passed: beyond the first expiry of 3, well within the 600 of the
        // token.
        QCOMPARE(statusCode(m_gateway.page("/signature", s.token, signatureRequest({hashText("a")}), "s1")), 910);

        // A change made from outside after the token must reach the row as well as the session.
        s.socket->setExpiry(clock.now.addSecs(120));
        QCOMPARE(rowValidity(s.code), utc(s.socket->expiry()));
        // A row that could not be written is only a record that is missing.
        QVERIFY(ConnectionDAO::remove(s.code));
        // Answered although the row is gone: the session decides by its own memory, not by the
        // database.
        QCOMPARE(statusCode(m_gateway.page("/signature", s.token, signatureRequest({hashText("b")}), "s2")), 910);
        QCOMPARE(statusCode(m_gateway.page("/signature", s.token + "x", signatureRequest({hashText("b")}), "s3")), 911);
        end(s);
    }

    void tokenEnforcement()
    {
        Session s = authorise("signature_session");
        const QJsonObject sign = signatureRequest({hashText("a")});
        // Before the first token an empty one opens neither signatures nor the certificate list.
        QCOMPARE(statusCode(m_gateway.page("/signature", QString(), sign, "s1")), 911);
        QCOMPARE(statusCode(m_gateway.page("/certificate-discovery", "forjado", QJsonObject(), "d1")), 911);
        QCOMPARE(statusCode(m_gateway.page("/token", QString(), tokenPayload(s.code, s.verifier, kRedirect), "t")),
                 910);
        // Has the same form and length as a real token, so the refusal must come from comparing
        // the value.
        const QString token = SlotSocket::hashBase64Url("outro");
        QCOMPARE(statusCode(m_gateway.page("/signature", token, sign, "s2")), 911);
        end(s);
    }

    void signatureScopes_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<int>("hashCount");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("closesAfter");
        // A single signature connection refuses two hashes as a whole with 912. It stays open,
        // since nothing was signed.
        QTest::newRow("single, two hashes") << "single_signature" << 2 << 912 << false;
        QTest::newRow("single, one hash") << "single_signature" << 1 << 910 << true;
        QTest::newRow("multi, three hashes") << "multi_signature" << 3 << 910 << true;
        QTest::newRow("session") << "signature_session" << 2 << 910 << false;
        // A request without hashes is accepted with an empty list, and it uses up the connection
        // like a real signature.
        QTest::newRow("multi, none") << "multi_signature" << 0 << 910 << true;
    }
    void signatureScopes()
    {
        QFETCH(QString, scope);
        QFETCH(int, hashCount);
        QFETCH(bool, closesAfter);
        Session s = tokenised(scope);
        QVERIFY(!s.token.isEmpty());
        QStringList texts, hashes;
        for (int i = 0; i < hashCount; ++i) {
            texts << QStringLiteral("documento %1").arg(i);
            hashes << hashText(texts.last().toUtf8());
        }
        QSignalSpy disconnected(s.socket.data(), &SlotSocket::disconnected);
        const QJsonObject answer = m_gateway.page("/signature", s.token, signatureRequest(hashes), "s1");
        QTEST(statusCode(answer), "status");
        const QJsonArray signatures = answer.value("payload").toObject().value("signatures").toArray();
        if (statusCode(answer) == 910) {
            QCOMPARE(signatures.size(), hashCount);
            for (int i = 0; i < hashCount; ++i) {
                const QJsonObject one = signatures.at(i).toObject();
                QCOMPARE(one.value("id").toString(), QString::number(i));
                // Each signature is checked against its own text, so signatures in the wrong order
                // would fail even with the right ids.
                QVERIFY(verifies(m_cert.get(), digestOf(texts.at(i).toUtf8()),
                                 QByteArray::fromBase64(one.value("raw_signature").toString().toLatin1())));
            }
        } else {
            QVERIFY(signatures.isEmpty());
        }
        // The next ping tick closes a single or multiple signature connection.
        QVERIFY(QMetaObject::invokeMethod(s.socket, "ping"));
        // Read straight after the call, as the slot itself closes the session; a signature_session
        // must survive the tick.
        QCOMPARE(disconnected.count(), closesAfter ? 1 : 0);
        if (closesAfter) {
            // The session's own closing reports "user_denied" and names the code, by which the
            // gateway can tell the connection.
            const QJsonObject bye = m_gateway.nextRequest("/disconnect");
            QCOMPARE(bye.value("error").toString(), QStringLiteral("user_denied"));
            QCOMPARE(bye.value("code").toString(), s.code);
            QTRY_VERIFY(!s.socket);
        } else {
            end(s);
        }
    }

    void multiServesSecondRequestBeforeTick()
    {
        Session s = tokenised("multi_signature");
        QSignalSpy disconnected(s.socket.data(), &SlotSocket::disconnected);
        QCOMPARE(statusCode(m_gateway.page("/signature", s.token, signatureRequest({hashText("1")}), "a")), 910);
        // The first signature leaves the connection open until the next message or tick, whichever
        // comes first.
        QCOMPARE(disconnected.count(), 0);
        QCOMPARE(statusCode(m_gateway.page("/signature", s.token, signatureRequest({hashText("2")}), "b")), 910);
        // The second request is answered before the connection ends, so the page still gets its
        // signatures.
        QCOMPARE(disconnected.count(), 1);
        QTRY_VERIFY(!s.socket);
    }

    void refusedSignatures_data()
    {
        QTest::addColumn<QStringList>("hashes");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<int>("status");
        // Stands first in the rows with a bad hash: one bad entry must refuse the whole request,
        // with no signature for the good one.
        const QString good = QString::fromLatin1(digestOf("a").toBase64());
        // Valid base64 but too short for a SHA-256 digest of 32 bytes, so the length is what gets
        // refused.
        QTest::newRow("hash of 20 bytes")
            << QStringList{good, QString::fromLatin1(QByteArray(20, 'x').toBase64())} << "" << 913;
        QTest::newRow("not base64") << QStringList{good, "***"} << "" << 913;
        // Has the form of an alias, 64 hexadecimal digits, but belongs to no listed certificate;
        // such an alias falls back to the chosen one.
        QTest::newRow("no listed certificate's alias: the chosen one") << QStringList{good} << QString(64, 'a') << 910;
        QTest::newRow("the chosen certificate's alias") << QStringList{good} << "chosen" << 910;
        QTest::newRow("the chosen certificate's alias in capitals") << QStringList{good} << "CHOSEN" << 910;
    }
    void refusedSignatures()
    {
        QFETCH(QStringList, hashes);
        QFETCH(QString, alias);
        Session s = tokenised("signature_session");
        // An alias is the SHA-256 of the certificate's PEM text in lower-case hexadecimal.
        const QString chosen = QString::fromLatin1(
            QCryptographicHash::hash(certificatePem(m_cert.get()), QCryptographicHash::Sha256).toHex());
        // The data rows carry the words "chosen" and "CHOSEN" in place of the alias, which is
        // worked out here from the certificate.
        if (alias == QLatin1String("chosen"))
            alias = chosen;
        else if (alias == QLatin1String("CHOSEN"))
            alias = chosen.toUpper();
        const QJsonObject answer = m_gateway.page("/signature", s.token, signatureRequest(hashes, alias), "s");
        QTEST(statusCode(answer), "status");
        // The key itself must be absent in a refusal, not just hold an empty list.
        QCOMPARE(answer.value("payload").toObject().contains("signatures"), statusCode(answer) == 910);
        if (statusCode(answer) == 910) {
            const QJsonArray signatures = answer.value("payload").toObject().value("signatures").toArray();
            QVERIFY(verifies(
                m_cert.get(), digestOf("a"),
                QByteArray::fromBase64(signatures.at(0).toObject().value("raw_signature").toString().toLatin1())));
            // The certificate list must resolve the alias by the same rule as the signature, and
            // it names the certificate by its own lower-case alias whatever was asked.
            const QJsonObject discovery =
                m_gateway.page("/certificate-discovery", s.token, QJsonObject{{"certificate_alias", alias}}, "d");
            QCOMPARE(statusCode(discovery), 910);
            QCOMPARE(discovery.value("payload")
                         .toObject()
                         .value("certificates")
                         .toArray()
                         .at(0)
                         .toObject()
                         .value("alias")
                         .toString(),
                     chosen);
        }
        end(s);
    }

    void expiry()
    {
        Session s = tokenised("signature_session");
        // Moves the expiry into the past by hand, so the test need not wait for the lifetime to
        // run out.
        s.socket->setExpiry(QDateTime::currentDateTimeUtc().addSecs(-1));
        const QJsonObject answer = m_gateway.page("/signature", s.token, signatureRequest({hashText("a")}), "s");
        QCOMPARE(statusCode(answer), 925);
        // The 925 answer carries no request id, so a page cannot match it to its request and has
        // to go by the status.
        QVERIFY(!answer.contains("request_id"));
        QVERIFY(answer.value("status").toObject().value("detail").toString().startsWith("Session expired at: "));
        QSignalSpy disconnected(s.socket.data(), &SlotSocket::disconnected);
        QVERIFY(QMetaObject::invokeMethod(s.socket, "checkAndDisconnectExpiredConnection"));
        const QJsonObject bye = m_gateway.nextRequest("/disconnect");
        QCOMPARE(bye.value("error").toString(), QStringLiteral("expired_connection"));
        // The expiry check stops once the disconnection is requested, so the request is not sent
        // again at the next tick.
        QVERIFY(!timer(s.socket, "expiryTimer")->isActive());
        // Unlike a closing by the user, this one waits for the gateway: the signal comes after the
        // acceptance below.
        QCOMPARE(disconnected.count(), 0);
        m_gateway.accept(bye);
        QTRY_COMPARE(disconnected.count(), 1);
        QTRY_VERIFY(!s.socket);
    }

    // The expiry in the 925 answer reads the same whichever way it was set:
    // local time, in Qt's text form.
    void expiredAnswerText_data()
    {
        QTest::addColumn<bool>("utc");
        QTest::addColumn<bool>("afterToken");
        QTest::newRow("set in local time, before the token") << false << false;
        QTest::newRow("set in UTC, before the token") << true << false;
        QTest::newRow("set in UTC, after the token") << true << true;
    }
    void expiredAnswerText()
    {
        QFETCH(bool, utc);
        QFETCH(bool, afterToken);
        // Counted before the session starts, so that the wait below sees this session's line and
        // not an earlier one.
        const int accepted = logLines.count(QStringLiteral("AUTHORIZE"));
        Session s = afterToken ? tokenised("signature_session") : authorise("signature_session");
        // The acceptance of the authorisation is in (an answer after expiry closes).
        QTRY_COMPARE(logLines.count(QStringLiteral("AUTHORIZE")), accepted + 1);
        const QDateTime past = QDateTime::currentDateTime().addSecs(-30);
        // The same moment in either form; the session must not let the form show in its answer.
        s.socket->setExpiry(utc ? past.toUTC() : past);
        // The session keeps its expiry in UTC whichever way it was given.
        QCOMPARE(s.socket->expiry().timeSpec(), Qt::UTC);
        // QDateTime compares moments, so the UTC expiry equals the local time it was set from.
        QCOMPARE(s.socket->expiry(), past);
        const QJsonObject answer = m_gateway.page("/signature", s.token, signatureRequest({hashText("a")}), "s");
        QCOMPARE(statusCode(answer), 925);
        // With main's time zone, 12:00 in UTC must read 09:00 here, so a text left in UTC would
        // fail.
        QCOMPARE(answer.value("status").toObject().value("detail").toString(),
                 QStringLiteral("Session expired at: ") + past.toLocalTime().toString(Qt::TextDate));
        end(s);
    }

    void reconnection_data()
    {
        QTest::addColumn<bool>("afterToken");
        QTest::newRow("before the token") << false;
        QTest::newRow("after the token") << true;
    }
    void reconnection()
    {
        QFETCH(bool, afterToken);
        Session s = afterToken ? tokenised("signature_session") : authorise("signature_session");
        QTimer *reconnect = timer(s.socket, "reconnectTimer");
        // 10000 ms is the delay after a first loss.
        const QJsonObject again = loseAndResume(s.socket, 10000);
        QVERIFY(!again.isEmpty());
        // Before the token the session proves itself with its code, afterwards with the access
        // token.
        QCOMPARE(again.value("payload").toObject().value("reconnect_token").toString(), afterToken ? s.token : s.code);
        m_gateway.accept(again);
        if (!afterToken) {
            // The authorisation is repeated, not the identification.
            const QJsonObject authorize = m_gateway.nextRequest("/authorize");
            // The same code as before the loss, so a page that already holds it can still ask for
            // its token.
            QCOMPARE(authorize.value("payload").toObject().value("code").toString(), s.code);
        } else {
            // The token given out before the loss stays valid on the new connection, without a new
            // authorisation.
            QCOMPARE(statusCode(m_gateway.page("/signature", s.token, signatureRequest({hashText("r")}), "s")), 910);
        }
        // An accepted reconnection must leave no retry pending, or the session would open a second
        // connection.
        QTRY_VERIFY(!reconnect->isActive());
        end(s);
    }

    // A gateway that repeats an acceptance is acted on once: no second
    // choice of certificate, no second authorisation.
    void acceptanceCopiesIgnored_data()
    {
        QTest::addColumn<bool>("identification");
        QTest::newRow("the identification's, after the token") << true;
        QTest::newRow("a reconnection's, before the token") << false;
    }
    void acceptanceCopiesIgnored()
    {
        QFETCH(bool, identification);
        Session s = identification ? tokenised("signature_session") : authorise("signature_session");
        // Only the id is needed, because accept() reads nothing else of the request.
        QJsonObject accepted{{"request_id", s.identificationId}};
        if (!identification)
            accepted = loseAndResume(s.socket, 10000);
        m_gateway.frames.clear();
        // In the reconnection row the first of the 200 is the true acceptance and 199 are copies;
        // in the other row all 200 come after the original.
        for (int i = 0; i < 200; ++i)
            m_gateway.accept(accepted);
        if (!identification)
            QCOMPARE(m_gateway.nextRequest("/authorize").value("payload").toObject().value("code").toString(), s.code);
        // An empty list means that no copy drew a frame from the session, such as another
        // authorisation.
        QCOMPARE(m_gateway.roundTrip(), QList<QJsonObject>());
        PopupHelper::settle();
        QVERIFY(PopupHelper::openPopups(QStringLiteral("ChooseCertAuthorizeDesktop.qml")).isEmpty());
        // One chooser belongs to the session for its whole life; a second would mean that a copy
        // had started a new choice.
        QCOMPARE(s.socket->findChildren<SlotCertificateToken *>().size(), 1);
        if (identification)
            QCOMPARE(statusCode(m_gateway.page("/signature", s.token, signatureRequest({hashText("c")}), "s")), 910);
        end(s);
    }

    void givesUpAtSixthLoss()
    {
        Session s = authorise("signature_session");
        QSignalSpy disconnected(s.socket.data(), &SlotSocket::disconnected);
        QTimer *reconnect = timer(s.socket, "reconnectTimer");
        // The delay doubles from 10 seconds with each loss, up to 160 seconds at the fifth. Each
        // retry connects but is not accepted, so the losses keep adding up.
        for (int delay : {10000, 20000, 40000, 80000, 160000})
            QVERIFY(!loseAndResume(s.socket, delay).isEmpty()); // left unanswered
        // Counted before the last drop, so the new line proves that the session has handled the
        // loss before the timer is checked.
        const int cancelled = logLines.filter(QStringLiteral(" canceled")).size();
        m_gateway.drop();
        // The sixth loss is taken as the end: no retry is set after it.
        QTRY_COMPARE(logLines.filter(QStringLiteral(" canceled")).size(), cancelled + 1);
        QVERIFY(!reconnect->isActive());
        QVERIFY(s.socket);
        QCOMPARE(disconnected.count(), 0);
        // The session is not closed by giving up: it stays without a connection and its expiry
        // timer goes on.
        QVERIFY(timer(s.socket, "expiryTimer")->isActive());
        // Deleted by the test, as nothing has told this session to close.
        delete s.socket;
    }

    // A first opening that fails is retried, and the retry identifies; the
    // losses are counted again from the accepted identification on.
    void firstOpeningRefused()
    {
        // With nothing listening on the port the first opening is refused at once, which counts as
        // a loss.
        m_gateway.server.close();
        auto *socket = new SlotSocket(nullptr);
        QPointer<SlotSocket> guard(socket);
        // Set directly, because this session has no handler that gives it an expiry when it
        // connects.
        socket->setExpiry(QDateTime::currentDateTimeUtc().addSecs(600));
        socket->requestUrl(link("single_signature", QStringLiteral("c")), QString());
        QTimer *reconnect = timer(socket, "reconnectTimer");
        QTRY_VERIFY(reconnect->isActive());
        QCOMPARE(reconnect->interval(), 10000);
        QVERIFY(m_gateway.server.listen(QHostAddress::LocalHost, 443));
        m_gateway.frames.clear();
        QVERIFY(QMetaObject::invokeMethod(socket, "reconnectSocket"));
        // Takes the very first frame without skipping, so a retry that began with a reconnection
        // request would fail here.
        const QJsonObject identification = m_gateway.next();
        QCOMPARE(identification.value("request").toString(), QStringLiteral("/identification"));
        m_gateway.accept(identification);
        QVERIFY(chooseInWindow(0));
        QCOMPARE(m_gateway.nextRequest("/authorize").value("request").toString(), QStringLiteral("/authorize"));
        QVERIFY(!reconnect->isActive());
        // The count starts again at 10000 although one opening had failed: the accepted
        // identification has reset it. Otherwise the first delay here would be 20000.
        for (int delay : {10000, 20000, 40000, 80000, 160000})
            QVERIFY(!loseAndResume(socket, delay).isEmpty()); // left unanswered
        m_gateway.drop();
        QTRY_VERIFY(!reconnect->isActive());
        socket->closeSession();
        QTRY_VERIFY(!guard);
    }

    void gatewayAnswers_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<int>("sentStatus"); // status of an error answer sent, 0: none
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("denied"); // a disconnection "user_denied" sent
        QTest::addColumn<bool>("closed");
        // The first four rows are messages that the session cannot place. It reports each with 918
        // and stays connected.
        QTest::newRow("unknown id") << R"({"request_id":"zz","status":{"code":910}})" << 918 << "RequestId zz not found"
                                    << false << false;
        QTest::newRow("no request id") << R"({"status":{"code":910}})" << 918 << "Invalid json format" << false
                                       << false;
        QTest::newRow("not json") << "nada" << 918 << "Invalid json format" << false << false;
        // "T" is exchanged for the session's real token, so the request passes the token check and
        // fails on its name alone.
        QTest::newRow("unknown page request") << R"({"request":"/x","request_id":"p","access_token":"T"})" << 918
                                              << "Request doesnt exists" << false << false;
        // The one refusal that closes the session at once; the others announce the disconnection
        // and leave the session waiting.
        QTest::newRow("upgrade required") << R"({"request_id":"zz","status":{"code":426}})" << 0 << "" << true << true;
        QTest::newRow("code challenge used")
            << R"({"request_id":"zz","status":{"code":926}})" << 0 << "" << true << false;
        QTest::newRow("refusal") << R"({"request_id":"zz","status":{"code":922}})" << 0 << "" << true << false;
        // Without a status the message is treated as a refusal, not as an acceptance.
        QTest::newRow("only an id") << R"({"request_id":"zz"})" << 0 << "" << true << false;
    }
    void gatewayAnswers()
    {
        QFETCH(QString, frame);
        QFETCH(int, sentStatus);
        QFETCH(bool, denied);
        QFETCH(bool, closed);
        Session s = tokenised("signature_session");
        frame.replace("\"T\"", "\"" + s.token + "\"");
        QSignalSpy disconnected(s.socket.data(), &SlotSocket::disconnected);
        m_gateway.frames.clear();
        // Sent as raw text and not through send(), because one row is no JSON at all.
        m_gateway.peer->sendTextMessage(frame);
        const QJsonObject sent = m_gateway.next();
        if (sentStatus) {
            QCOMPARE(statusCode(sent), sentStatus);
            QTEST(sent.value("status").toObject().value("detail").toString(), "detail");
            // The error answer carries no id, even where the message had one.
            QVERIFY(!sent.contains("request_id"));
        } else {
            QCOMPARE(sent.value("request").toString(), denied ? QStringLiteral("/disconnect") : QString());
            QCOMPARE(sent.value("error").toString(), QStringLiteral("user_denied"));
        }
        QCOMPARE(disconnected.count(), closed ? 1 : 0);
        // Sessions still waiting for the gateway are closed by hand; the upgrade row has already
        // ended its own.
        if (s.socket && !closed)
            end(s);
        QTRY_VERIFY(!s.socket);
    }

    // A gateway's long texts are answered as they came, and logged only in part.
    void longTextsShortInTheLog()
    {
        Session s = tokenised("signature_session");
        // Far longer than the 2048 characters allowed for a log line, so an uncut text would show
        // at once.
        const QString id(100000, 'i');
        const int first = logLines.size();
        m_gateway.frames.clear();
        m_gateway.send({{"request_id", id}, {"status", QJsonObject{{"code", 910}, {"name", QString(100000, 'n')}}}});
        const QJsonObject unknown = m_gateway.next();
        QCOMPARE(statusCode(unknown), 918);
        // The answer must repeat all 100000 characters; shortening applies to the log alone.
        QCOMPARE(unknown.value("status").toObject().value("detail").toString(), "RequestId " + id + " not found");
        const QJsonObject discovery = m_gateway.page("/certificate-discovery", s.token,
                                                     QJsonObject{{"certificate_alias", QString(100000, 'a')}}, "d");
        // Such an alias belongs to no certificate, so the chosen one is returned as for any
        // unknown alias.
        QCOMPARE(statusCode(discovery), 910);
        // Makes sure that something was logged, since the loop below would pass on an empty range.
        QVERIFY(logLines.size() > first);
        for (int i = first; i < logLines.size(); ++i)
            QVERIFY2(logLines.at(i).size() < 2048, qPrintable(logLines.at(i).left(80)));
        end(s);
    }

    void pageDisconnect()
    {
        Session s = tokenised("signature_session");
        QSignalSpy disconnected(s.socket.data(), &SlotSocket::disconnected);
        QCOMPARE(statusCode(m_gateway.page("/disconnect", s.token, QJsonObject(), "x")), 910);
        // Reported as soon as the answer is out, while the connection itself is still open.
        QCOMPARE(disconnected.count(), 1);
        QVERIFY(!ConnectionDAO::acceptsAccessToken(s.code, s.token));
        // After a page's disconnection the gateway ends the connection, and the session object
        // goes when that happens.
        m_gateway.peer->close();
        QTRY_VERIFY(!s.socket);
    }

    // A page's cancel after a signature on a single or multiple signature
    // connection: its answer ends the session by scope, as any message
    // would, and the gateway hears "user_denied" once, listed or not.
    void pageDisconnectAfterSignature()
    {
        ConexaoModel model;
        Session s = tokenised("multi_signature");
        model.followSession(s.socket);
        // The model starts to follow after the session had connected, so the signal is repeated by
        // hand to get the row into the list.
        emit s.socket->connected(s.socket);
        QCOMPARE(model.rowCount(), 1);
        QSignalSpy disconnected(s.socket.data(), &SlotSocket::disconnected);
        QCOMPARE(statusCode(m_gateway.page("/signature", s.token, signatureRequest({hashText("a")}), "s")), 910);
        QCOMPARE(disconnected.count(), 0);
        QCOMPARE(statusCode(m_gateway.page("/disconnect", s.token, QJsonObject(), "x")), 910);
        // The scope rule sends this frame after the page's answer: a used multi_signature
        // connection closes with the next message, here the cancel itself.
        const QJsonObject bye = m_gateway.nextRequest("/disconnect");
        QCOMPARE(bye.value("error").toString(), QStringLiteral("user_denied"));
        // Page's cancel and closing by scope both end the session, yet listeners may hear of it
        // just once.
        QCOMPARE(disconnected.count(), 1);
        QCOMPARE(model.rowCount(), 0);
        QTRY_VERIFY(!s.socket);
        QTRY_VERIFY(m_gateway.closed());
        // Checked after the gateway's end has closed, so a second disconnection could not arrive
        // later.
        QVERIFY(m_gateway.frames.isEmpty());
    }

    // A page may cancel before it has a token: its empty token is the one
    // the session holds until then.
    void pageDisconnectBeforeToken()
    {
        Session s = authorise("signature_session");
        QSignalSpy disconnected(s.socket.data(), &SlotSocket::disconnected);
        QCOMPARE(statusCode(m_gateway.page("/disconnect", "forjado", QJsonObject(), "x0")), 911);
        // The empty token opens nothing but the disconnection; signatures and the certificate list
        // still need a real one.
        QCOMPARE(statusCode(m_gateway.page("/signature", QString(), signatureRequest({hashText("a")}), "s")), 911);
        QCOMPARE(statusCode(m_gateway.page("/certificate-discovery", QString(), QJsonObject(), "d")), 911);
        QCOMPARE(disconnected.count(), 0);
        // The refused requests must leave the connection and its row untouched.
        QVERIFY(!rowValidity(s.code).isEmpty());

        // Each is answered; the window shows for the first only, also once
        // the user has closed it.
        PopupHelper::closeAll();
        // Sends the cancel twice: the second must be answered like the first, without repeating
        // the signal or the window.
        for (const char *id : {"x1", "x2"}) {
            const QJsonObject answer = m_gateway.page("/disconnect", QString(), QJsonObject(), id);
            QCOMPARE(statusCode(answer), 910);
            QCOMPARE(answer.value("request_id").toString(), QString::fromLatin1(id));
            QCOMPARE(disconnected.count(), 1);
            QVERIFY(rowValidity(s.code).isEmpty());
            QVERIFY(!Config::value(s.code).isValid());
            PopupHelper::settle();
            const QList<QQuickView *> warnings = PopupHelper::openPopups(QStringLiteral("Warning.qml"));
            if (qstrcmp(id, "x1") == 0) {
                QCOMPARE(warnings.size(), 1);
                QCOMPARE(warnings.first()->rootObject()->property("message").toString(),
                         QStringLiteral("Conexão cancelada."));
                // Closed by the test as a user would, so that a second window would show as a new
                // one.
                warnings.first()->close();
            } else {
                QVERIFY(warnings.isEmpty());
            }
            PopupHelper::settle();
        }
        // The page's own cancel: the session sends no disconnection of its
        // own, up to the end of the connection.
        m_gateway.peer->close();
        QTRY_VERIFY(!s.socket);
        QTRY_VERIFY(m_gateway.closed());
        QVERIFY(m_gateway.frames.isEmpty());
    }

    // A software key of the database beside the store certificate: the user
    // chooses it, answers the master-password prompt, and only it signs.
    void chosenDatabaseKey()
    {
        // Holds a letter outside ASCII, so the password must be encoded alike when the key is
        // stored and when it is opened.
        const QString master = QStringLiteral("senha mestra ç");
        PkeyPtr key = makeRsaKey();
        CertificateSpec profile = icpCertificate(QStringLiteral("ANA PEREIRA"), QStringLiteral("11144477735"));
        profile.serialHex = "A1A1A1";
        X509Ptr cert = makeCertificate(key.get(), profile);
        CertificateDAO record;
        record.fillFromX509(cert.get());
        record.certificate = X509Manager::instance()->certificatePem(cert.get());
        // The private key is stored encrypted under the master password, which is why choosing
        // this certificate brings up a prompt.
        record.pkey = X509Manager::instance()->privateKeyPem(key.get(), master);
        record.type = QStringLiteral("A1");
        QVERIFY(CertificateDAO::insert(record));

        Session s;
        s.verifier = ZepClient::createPkceCodes().verifier;
        s.socket = new SlotSocket(nullptr);
        s.socket->setExpiry(QDateTime::currentDateTimeUtc().addSecs(600));
        m_gateway.frames.clear();
        s.socket->requestUrl(link("signature_session", ZepClient::pkceChallenge(s.verifier)), QString());
        m_gateway.accept(m_gateway.nextRequest("/identification"));
        QTRY_VERIFY(s.socket->findChild<SlotCertificateToken *>());
        auto *chooser = s.socket->findChild<SlotCertificateToken *>();
        // The database record and the store certificate are listed together, with the database one
        // first; the choice of index 0 below relies on that order.
        QCOMPARE(chooser->listed().size(), 2);
        QCOMPARE(chooser->listed().at(0).serial, QStringLiteral("A1A1A1"));
        QVERIFY(chooseInWindow(0));
        // The choice alone is not enough here: no authorisation is sent until the key has been
        // opened with the password.
        QQuickView *prompt = PopupHelper::waitForPopup(QStringLiteral("AskPassword.qml"));
        QVERIFY(prompt);
        QVERIFY(PopupHelper::setText(prompt, QStringLiteral("passwordField"), master));
        QVERIFY(PopupHelper::click(prompt, QStringLiteral("acceptButton")));
        const QJsonObject authorize = m_gateway.nextRequest("/authorize");
        s.code = authorize.value("payload").toObject().value("code").toString();
        // The master password joins the secrets, so it may not show up in a log line either.
        secrets << s.code << s.verifier << master;
        QVERIFY(!s.code.isEmpty());
        const QJsonObject token = m_gateway.page("/token", QString(), tokenPayload(s.code, s.verifier, kRedirect), "t");
        QCOMPARE(token.value("payload").toObject().value("authorized_identification").toString(),
                 QStringLiteral("11144477735"));
        s.token = token.value("payload").toObject().value("access_token").toString();
        secrets << s.token;

        const QString storeAlias = QString::fromLatin1(
            QCryptographicHash::hash(certificatePem(m_cert.get()), QCryptographicHash::Sha256).toHex());
        // This alias belongs to a listed certificate that the user did not choose. It is refused
        // with 913, where an unknown alias would fall back to the chosen one.
        QCOMPARE(statusCode(m_gateway.page("/signature", s.token, signatureRequest({hashText("d")}, storeAlias), "a")),
                 913);
        // The certificate list refuses the same alias, with its own code 919.
        QCOMPARE(statusCode(m_gateway.page("/certificate-discovery", s.token,
                                           QJsonObject{{"certificate_alias", storeAlias}}, "c")),
                 919);
        // Without an alias the answer describes the chosen certificate, and its alias is then used
        // to sign.
        const QJsonObject discovery = m_gateway.page("/certificate-discovery", s.token, QJsonObject(), "c");
        const QJsonObject listed =
            discovery.value("payload").toObject().value("certificates").toArray().at(0).toObject();
        QCOMPARE(listed.value("certificate").toString(), record.certificate);
        const QJsonObject answer =
            m_gateway.page("/signature", s.token,
                           signatureRequest({hashText("d1"), hashText("d2")}, listed.value("alias").toString()), "b");
        QCOMPARE(statusCode(answer), 910);
        const QJsonArray signatures = answer.value("payload").toObject().value("signatures").toArray();
        QCOMPARE(signatures.size(), 2);
        // Checks the second signature against the database certificate, so neither the store key
        // nor a repeated first signature would pass.
        QVERIFY(
            verifies(cert.get(), digestOf("d2"),
                     QByteArray::fromBase64(signatures.at(1).toObject().value("raw_signature").toString().toLatin1())));
        end(s);
        // Removed again because the other sessions choose index 0 and expect the store certificate
        // there.
        QVERIFY(CertificateDAO::remove(QStringLiteral("A1A1A1")));
    }

    // Only software certificates while the gateway refuses them: the session stays.
    void onlySoftwareCertificatesRefused()
    {
        auto *socket = new SlotSocket(nullptr);
        QPointer<SlotSocket> guard(socket);
        socket->setExpiry(QDateTime::currentDateTimeUtc().addSecs(600));
        m_gateway.frames.clear();
        // The challenge can be any text, as this test does not go as far as a token.
        socket->requestUrl(link("single_signature", QStringLiteral("c")), QString());
        const QJsonObject identification = m_gateway.nextRequest("/identification");
        // An acceptance with a restriction: the store holds a software certificate only, so
        // nothing is left to offer.
        m_gateway.send({{"request_id", identification.value("request_id")},
                        {"restriction", "noa1"},
                        {"status", QJsonObject{{"code", 910}}}});
        QVERIFY(PopupHelper::waitForPopup(QStringLiteral("Warning.qml")));
        // The warning is up and the session has sent neither an authorisation nor a disconnection.
        QVERIFY(m_gateway.frames.isEmpty());
        QVERIFY(guard);
        // Closed here so that a later test does not take this warning for its own.
        for (QQuickView *view : PopupHelper::openPopups())
            view->close();
        socket->closeSession();
        QTRY_VERIFY(!guard);
    }

    void cleanupTestCase()
    {
        // Qt's own handler is back before the loop, so the captured list no longer grows while it
        // is read.
        qInstallMessageHandler(nullptr);
        // Guards against a check that passes for lack of secrets, for example if no session got as
        // far as a code.
        QVERIFY(secrets.size() > 20);
        for (const QString &line : qAsConst(logLines)) {
            // Empty entries come from sessions that stopped early. They must be skipped, because
            // every line contains the empty text.
            for (const QString &secret : qAsConst(secrets))
                QVERIFY2(secret.isEmpty() || !line.contains(secret), qPrintable(line));
        }
    }
};

int main(int argc, char **argv)
{
    // Three hours behind UTC, so that local time and UTC never read alike.
    qputenv("TZ", "BRT3");
    // Makes the C library read the new zone now, before the application and the tests ask for
    // local time.
    tzset();
    QApplication app(argc, argv);
    // Installed before the tests run, because they look up the real popup windows that sessions
    // ask for.
    installPopupBridge();
    TestSlotSocket test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_slotsocket.moc"
