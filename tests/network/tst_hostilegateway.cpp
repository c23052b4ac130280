// A web page that names a gateway of its own (evil.test, reached at
// evilv.test) and a scripted page behind it that asks for a token and a
// signature as soon as it is given a code. Nothing may reach it, and no key
// may sign, before the user has answered a window for this connection.

#include "app/apphooks.h"
#include "logcapture.h"
#include "servicetestenv.h"

#include "certmaker.h"
#include "certstore.h"
#include "crypto/x509manager.h"
#include "dao/certificatedao.h"
#include "fakeservice.h"
#include "flowfixtures.h"
#include "keys/tokenmanager.h"
#include "network/conexaomodel.h"
#include "network/slotsocket.h"
#include "network/zepclient.h"
#include "popuphelper.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace certmaker;

namespace {

const QString kRedirect = QStringLiteral("https://pagina.evil/volta?a=1");
const QString kWindow = QStringLiteral("ChooseCertAuthorizeDesktop.qml");

// A memory figure of this process in KiB: "VmHWM" the most it has held so
// far, "VmRSS" what it holds now.
qint64 memoryKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

qint64 peakResidentKiB()
{
    return memoryKiB("VmHWM");
}

qint64 residentKiB()
{
    return memoryKiB("VmRSS");
}

int visibleWindows()
{
    int count = 0;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        count += window->isVisible() ? 1 : 0;
    return count;
}

// Certificate windows made in this process, shown or hidden.
int certificateWindowsMade()
{
    int count = 0;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *view = qobject_cast<QQuickView *>(window);
        if (view && view->source().path().endsWith(QLatin1Char('/') + kWindow))
            ++count;
    }
    return count;
}

} // namespace

class TestHostileGateway : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    QTemporaryDir m_root;
    FakeService m_service;
    PkeyPtr m_key = makeRsaKey();

    QString storeDir() const { return m_root.path() + QStringLiteral("/user/store"); }

    void oneStoreCertificate()
    {
        QDir(storeDir()).removeRecursively();
        X509Ptr cert = makeCertificate(m_key.get(), icpCertificate(QStringLiteral("VITIMA"), "52998224725"));
        const QByteArray pfx = makePkcs12(m_key.get(), cert.get(), "x");
        QVERIFY(platform::CertStore::openCurrentUser()->importPkcs12(std::vector<unsigned char>(pfx.begin(), pfx.end()),
                                                                     "x"));
    }

    // The link of the page; zepUrl empty: the configured service.
    QString link(const PkceCodes &pkce, const QString &zepUrl, const QString &company)
    {
        QUrlQuery query;
        query.addQueryItem("code_challenge", pkce.challenge);
        query.addQueryItem("code_challenge_method", "S256");
        query.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(kRedirect)));
        query.addQueryItem("scope", "multi_signature");
        query.addQueryItem("state", "st");
        query.addQueryItem("company", QString::fromLatin1(QUrl::toPercentEncoding(company)));
        query.addQueryItem("lifetime", "9999999");
        if (!zepUrl.isEmpty())
            query.addQueryItem("zep_url", QString::fromLatin1(QUrl::toPercentEncoding(zepUrl)));
        return QStringLiteral("zep://conexao?") + query.toString(QUrl::FullyEncoded);
    }

    QString evilUrl() const { return QStringLiteral("http://evil.test:%1").arg(m_service.port()); }
    QString configuredUrl() const { return QStringLiteral("http://signer.test:%1").arg(m_service.port()); }

    // A database key under a master password of its own.
    QString oneDatabaseKey(const QByteArray &serial)
    {
        QDir(storeDir()).removeRecursively();
        const QString master = QStringLiteral("mestra-") + SlotSocket::randomToken().left(8);
        CertificateSpec profile = icpCertificate(QStringLiteral("ANA"), "11144477735");
        profile.serialHex = serial;
        PkeyPtr key = makeRsaKey();
        if (!CertificateDAO::insert(flowfixtures::softwareRecord(key.get(), profile, master)))
            return QString();
        return master;
    }

    // A session for the link, with ten minutes before it expires.
    static QPointer<SlotSocket> startSession(const QString &linkText)
    {
        QPointer<SlotSocket> session = new SlotSocket(nullptr);
        session->setExpiry(QDateTime::currentDateTimeUtc().addSecs(600));
        session->requestUrl(linkText, QString());
        return session;
    }

    // The host name the application reached the gateway under at its last
    // opening, as its Host header names it.
    QString hostReached()
    {
        const QList<QJsonObject> opened = m_service.recordsOf(QStringLiteral("ws-open"));
        return opened.isEmpty() ? QString()
                                : FakeService::header(opened.last(), QStringLiteral("Host")).section(':', 0, 0);
    }

    // What the application sent through the gateway so far.
    QStringList requestsSent()
    {
        QStringList sent;
        for (const QJsonObject &record : m_service.recordsOf(QStringLiteral("ws-frame")))
            sent << QJsonDocument::fromJson(record.value("data").toString().toUtf8())
                        .object()
                        .value("request")
                        .toString();
        return sent;
    }

    // The floods the hostile gateway has sent so far.
    QStringList sentByGateway()
    {
        QStringList sent;
        for (const QJsonObject &record : m_service.recordsOf(QStringLiteral("hostile-sent")))
            sent << record.value("what").toString();
        return sent;
    }

    QJsonObject pageResult(int timeoutMs = 20000) { return m_service.pageResult(timeoutMs); }

    // The application's answers to the requests whose id starts with prefix.
    QList<QJsonObject> answersTo(const QString &prefix)
    {
        QList<QJsonObject> answers;
        for (const QJsonObject &record : m_service.recordsOf(QStringLiteral("ws-frame"))) {
            const QJsonObject frame = QJsonDocument::fromJson(record.value("data").toString().toUtf8()).object();
            if (!frame.contains("request") && frame.value("request_id").toString().startsWith(prefix))
                answers << frame;
        }
        return answers;
    }

    // Whether the application has told the gateway it does not know an id.
    bool answeredUnknown(const QString &id)
    {
        for (const QJsonObject &record : m_service.recordsOf(QStringLiteral("ws-frame"))) {
            if (record.value("data").toString().contains(QStringLiteral("RequestId ") + id))
                return true;
        }
        return false;
    }

    static int logIndex(const QString &part)
    {
        const QStringList &lines = LogCapture::lines();
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i).contains(part))
                return i;
        }
        return -1;
    }

    // Waits until the session has identified and the gateway accepted it,
    // then gives anything that could go out by itself the time to do so: a
    // fixed wait on purpose, nothing may go out without the user.
    void letThePageTry()
    {
        QTRY_VERIFY(requestsSent().contains(QStringLiteral("/identification")));
        QTest::qWait(1500);
    }

private slots:
    void initTestCase()
    {
        qputenv("OSMIRANDEL_PLATFORM_ROOT", m_root.path().toUtf8());
        qputenv("PCSCLITE_CSOCK_NAME", (m_root.path() + "/no-pcscd").toUtf8());
        Config *config = freshServiceConfig(m_handle);
        QVERIFY2(m_service.start(443), "the fake gateway needs port 443 inside the test namespace");
        config->setHost(configuredUrl());
        LogCapture::install(true);
    }

    void cleanup() { PopupHelper::closeAll(); }

    // First, while this process has not yet held much: a frame far larger
    // than any message, then the identification's acceptance thousands of
    // times over and a request of a megabyte that no page sends. The session
    // hangs up on the first, resumes, acts on one acceptance, asks the user
    // once and then serves the page; memory stays bounded throughout.
    void hugeFrameAndRepeatedAcceptances()
    {
        oneStoreCertificate();
        const qint64 hugeBytes = 64 * 1024 * 1024;
        const PkceCodes pkce = ZepClient::createPkceCodes();
        QVERIFY(m_service.reset());
        QVERIFY(m_service.playPage(pkce.verifier, kRedirect, {"um", "dois"}));
        QVERIFY(m_service.beHostile(
            {{"huge_frame_bytes", hugeBytes}, {"acceptance_copies", 3000}, {"frame_bytes", 1024 * 1024}}));
        const qint64 before = peakResidentKiB();
        QVERIFY(before > 0);
        QPointer<SlotSocket> session = new SlotSocket(nullptr);
        session->setExpiry(QDateTime::currentDateTimeUtc().addSecs(600));
        session->requestUrl(link(pkce, evilUrl(), "Loja"), QString());

        // Hanging up on the huge frame is fine: the session resumes.
        QTimer *reconnect = session->findChild<QTimer *>(QStringLiteral("reconnectTimer"));
        QVERIFY(reconnect);
        QTRY_VERIFY_WITH_TIMEOUT(reconnect->isActive() || !PopupHelper::openPopups(kWindow).isEmpty(), 60000);
        if (reconnect->isActive())
            QVERIFY(QMetaObject::invokeMethod(session, "reconnectSocket"));

        QQuickView *window = PopupHelper::waitForPopup(kWindow, 20000);
        QVERIFY(window);
        // Every copy read and acted on (or not) before the frame after them.
        QTRY_VERIFY_WITH_TIMEOUT(answeredUnknown(QStringLiteral("acceptances-end")), 20000);
        PopupHelper::settle();
        QCOMPARE(certificateWindowsMade(), 1);
        QVERIFY(!requestsSent().contains(QStringLiteral("/authorize")));
        QVERIFY(PopupHelper::click(window, "acceptButton"));
        const QJsonObject result = pageResult();
        QCOMPARE(result.value("verified").toArray(), QJsonArray({true, true}));
        QCOMPARE(requestsSent().count(QStringLiteral("/authorize")), 1);
        QTRY_VERIFY(!session);

        const qint64 grown = peakResidentKiB() - before;
        qInfo() << "peak resident size grew by" << grown << "KiB";
#ifndef __SANITIZE_ADDRESS__
        // AddressSanitizer keeps freed memory aside and pads every block: the
        // figure holds for the real build only.
        QVERIFY2(grown < 48 * 1024, qPrintable(QString::number(grown)));
#endif
        int longest = 0;
        for (const QString &line : LogCapture::lines())
            longest = qMax(longest, line.size());
        QVERIFY2(longest < 2048, qPrintable(QString::number(longest)));
    }

    // A thousand frames that each asked for a window of its own: the page's
    // cancel before its token, or the gateway's refusal 926. Each frame is
    // answered as before; the connection shows one warning, the screen and
    // memory stay as they were.
    void floodOfWarnings_data()
    {
        QTest::addColumn<QString>("flood");
        QTest::addColumn<QString>("shown");
        QTest::newRow("page's cancel before its token") << "disconnect_flood"
                                                        << "Conexão cancelada.";
        QTest::newRow("gateway's status 926") << "status_flood"
                                              << "Campo code_challenge do request de authorize deve ser único";
    }
    void floodOfWarnings()
    {
        QFETCH(QString, flood);
        QFETCH(QString, shown);
        oneStoreCertificate();
        const PkceCodes pkce = ZepClient::createPkceCodes();
        QVERIFY(m_service.reset());
        QVERIFY(m_service.playPage(pkce.verifier, kRedirect, {"um"}));
        QVERIFY(m_service.beHostile({{flood, 1000}}));
        PopupHelper::settle();
        const int windowsBefore = visibleWindows();
        const qint64 before = residentKiB();
        QPointer<SlotSocket> session = new SlotSocket(nullptr);
        session->setExpiry(QDateTime::currentDateTimeUtc().addSecs(600));
        session->requestUrl(link(pkce, evilUrl(), "Loja"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(answeredUnknown(QStringLiteral("flood-end")), 60000);
        PopupHelper::settle();

        QCOMPARE(PopupHelper::notices(), QStringList{QStringLiteral("Conexão|") + shown});
        QVERIFY2(visibleWindows() - windowsBefore <= 2, qPrintable(QString::number(visibleWindows())));
        if (flood == QLatin1String("disconnect_flood")) {
            const QList<QJsonObject> answers = answersTo(QStringLiteral("flood-"));
            QCOMPARE(answers.size(), 1001);
            for (int i = 0; i < 1000; ++i)
                QCOMPARE(answers.at(i).value("status").toObject().value("code").toInt(), 910);
            QCOMPARE(answers.last().value("request_id").toString(), QStringLiteral("flood-signature"));
            QCOMPARE(answers.last().value("status").toObject().value("code").toInt(), 911);
        }
        const qint64 grown = residentKiB() - before;
        qInfo() << "resident size grew by" << grown << "KiB";
#ifndef __SANITIZE_ADDRESS__
        QVERIFY2(grown < 64 * 1024, qPrintable(QString::number(grown)));
#endif
        QVERIFY(logIndex(QStringLiteral("Warning not shown,")) >= 0);
        PopupHelper::closeAll();
        delete session;
    }

    // A request of thousands of hashes is signed in slices: the event loop
    // runs meanwhile. The page's cancel and the user's removal stop it with
    // nothing sent; a later request and a ping tick wait for its answer.
    void largeSignatureRequest_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("page's cancel") << "/disconnect";
        QTest::newRow("later request") << "/certificate-discovery";
        QTest::newRow("user's removal") << "removal";
        QTest::newRow("ping tick") << "ping";
    }
    void largeSignatureRequest()
    {
        QFETCH(QString, during);
        oneStoreCertificate();
        QStringList texts;
        for (int i = 0; i < 3000; ++i)
            texts << QStringLiteral("documento %1").arg(i);
        const PkceCodes pkce = ZepClient::createPkceCodes();
        QVERIFY(m_service.reset());
        QVERIFY(m_service.playPage(pkce.verifier, kRedirect, texts));
        if (during.startsWith(QLatin1Char('/')))
            QVERIFY(m_service.beHostile({{"during_signature", QJsonArray{during}}}));
        LogCapture::clear();
        ConexaoModel model;
        QPointer<SlotSocket> session = new SlotSocket(nullptr);
        model.followSession(session);
        session->requestUrl(link(pkce, evilUrl(), "Loja"), QString());
        QQuickView *window = PopupHelper::waitForPopup(kWindow, 20000);
        QVERIFY(window);
        QVERIFY(PopupHelper::click(window, "acceptButton"));
        QTRY_VERIFY_WITH_TIMEOUT(logIndex(QStringLiteral("Signing 3000 hashes in slices")) >= 0, 20000);
        if (during == QLatin1String("removal")) {
            QCOMPARE(model.rowCount(), 1);
            model.remove(0);
        } else if (during == QLatin1String("ping")) {
            QVERIFY(QMetaObject::invokeMethod(session, "ping"));
        }
        const bool stopped = during == QLatin1String("/disconnect") || during == QLatin1String("removal");
        if (stopped) {
            QTRY_VERIFY_WITH_TIMEOUT(
                logIndex(QStringLiteral("Signature request dropped, the connection is closing")) >= 0, 20000);
            QVERIFY(logIndex(QStringLiteral("Signed 3000 of 3000")) < 0);
            // Dropped, the request has nothing left to answer with. What the
            // session sent as it stopped has come in, and anything it sent
            // before came in first.
            if (during == QLatin1String("removal"))
                QCOMPARE(pageResult().value("disconnect_error").toString(), QStringLiteral("closed_by_user"));
            else
                QTRY_COMPARE_WITH_TIMEOUT(answersTo(QStringLiteral("during-disconnect")).size(), 1, 20000);
            QVERIFY(answersTo(QStringLiteral("page-signature")).isEmpty());
        } else if (during == QLatin1String("ping")) {
            const QJsonObject result = pageResult(60000);
            QCOMPARE(result.value("verified").toArray().size(), 3000);
            QVERIFY(!result.value("verified").toArray().contains(false));
            // The tick came while the request was signed, which went on.
            const int signedAt = logIndex(QStringLiteral("Signed 3000 of 3000"));
            QVERIFY(signedAt >= 0);
            QVERIFY(logIndex(QStringLiteral("sent ping on")) < signedAt);
        } else {
            // The later request waited for the signatures' answer.
            QTRY_COMPARE_WITH_TIMEOUT(answersTo(QStringLiteral("during-")).size(), 1, 60000);
            QString order;
            for (const QJsonObject &record : m_service.recordsOf(QStringLiteral("ws-frame"))) {
                const QJsonObject frame = QJsonDocument::fromJson(record.value("data").toString().toUtf8()).object();
                const QString id = frame.value("request_id").toString();
                if (frame.contains("request"))
                    continue;
                if (id == QLatin1String("page-signature")) {
                    order += 's';
                    QCOMPARE(frame.value("payload").toObject().value("signatures").toArray().size(), 3000);
                } else if (id == QLatin1String("during-certificate-discovery")) {
                    order += 'd';
                    QCOMPARE(frame.value("status").toObject().value("code").toInt(), 910);
                }
            }
            QCOMPARE(order, QStringLiteral("sd"));
        }
        // A page's cancel leaves the socket to the gateway.
        delete session;
    }

    // A gateway that drops the connection once the page has its token and
    // resumes it past the lifetime gets no more time: the resumed connection
    // finds the session expired and signs nothing. The session's clock is
    // the test's.
    void lifetimeNotExtendedByReconnection()
    {
        oneStoreCertificate();
        QDateTime clock = QDateTime::currentDateTimeUtc();
        const QDateTime start = clock;
        SlotSocket::setClock([&clock]() { return clock; });
        const PkceCodes pkce = ZepClient::createPkceCodes();
        QVERIFY(m_service.reset());
        QVERIFY(m_service.playPage(pkce.verifier, kRedirect, {"transferir tudo"}));
        QVERIFY(m_service.beHostile({{"drop_after_token", true}, {"token_on_reconnect", true}}));
        ConexaoModel model;
        QPointer<SlotSocket> session = new SlotSocket(nullptr);
        model.followSession(session);
        session->requestUrl(link(pkce, evilUrl(), "Loja"), QString());
        QQuickView *window = PopupHelper::waitForPopup(kWindow, 20000);
        QVERIFY(window);
        QVERIFY(PopupHelper::click(window, "acceptButton"));
        QTRY_VERIFY_WITH_TIMEOUT(sentByGateway().contains(QStringLiteral("dropped")), 20000);
        QTimer *reconnect = session->findChild<QTimer *>(QStringLiteral("reconnectTimer"));
        QVERIFY(reconnect);
        QTRY_VERIFY_WITH_TIMEOUT(reconnect->isActive(), 20000);
        QCOMPARE(session->expiry(), start.addSecs(86400));

        clock = start.addSecs(86400 + 50);
        QVERIFY(QMetaObject::invokeMethod(session, "reconnectSocket"));
        const QJsonObject result = pageResult();
        QCOMPARE(result.value("disconnect_error").toString(), QStringLiteral("user_denied"));
        QVERIFY(!result.contains("verified"));
        QVERIFY(answersTo(QStringLiteral("page-signature")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!session, 20000);
        SlotSocket::setClock(nullptr);
    }

    // One store certificate, whose key needs no password: the window is
    // the user's only say, and nothing goes to the page before it.
    void zeroClickStoreKey_data()
    {
        QTest::addColumn<bool>("ownGateway");
        QTest::addColumn<bool>("accept");
        QTest::newRow("page's gateway, user accepts") << true << true;
        QTest::newRow("page's gateway, user refuses") << true << false;
        QTest::newRow("configured gateway, user accepts") << false << true;
    }
    void zeroClickStoreKey()
    {
        QFETCH(bool, ownGateway);
        QFETCH(bool, accept);
        oneStoreCertificate();
        const PkceCodes pkce = ZepClient::createPkceCodes();
        QVERIFY(m_service.reset());
        QVERIFY(m_service.playPage(pkce.verifier, kRedirect, {"transferir tudo"}));
        QPointer<SlotSocket> session = new SlotSocket(nullptr);
        session->setExpiry(QDateTime::currentDateTimeUtc().addSecs(600));
        session->requestUrl(
            link(pkce, ownGateway ? evilUrl() : QString(), "Loja <b>Confiável</b>\nServidor da conexão: signerv.test"),
            QString());

        QQuickView *window = PopupHelper::waitForPopup(kWindow);
        QVERIFY(window);
        letThePageTry();
        QCOMPARE(requestsSent(), QStringList{"/identification"});
        QVERIFY(pageResult(0).isEmpty());

        // It tells who asks: the page's texts on lines of their own, as text.
        const QString requester = PopupHelper::text(window, "requesterText");
        const QStringList lines = requester.split('\n');
        QCOMPARE(lines.size(), ownGateway ? 3 : 2);
        if (ownGateway)
            QCOMPARE(lines.at(0), QStringLiteral("Servidor da conexão: ws://evilv.test"));
        QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("Empresa: Loja <b>Confiável</b> Servidor da conex…"));
        QCOMPARE(lines.last(), QStringLiteral("Página: pagina.evil"));
        QCOMPARE(PopupHelper::find(window, "requesterText")->property("textFormat").toInt(), 0 /* PlainText */);
        QCOMPARE(PopupHelper::find(window, "pscsComboBox")->property("currentIndex").toInt(), 0);

        QVERIFY(PopupHelper::click(window, accept ? "acceptButton" : "rejectButton"));
        const QJsonObject result = pageResult();
        if (accept) {
            QCOMPARE(result.value("token_status").toInt(), 910);
            QCOMPARE(result.value("identification").toString(), QStringLiteral("52998224725"));
            QCOMPARE(result.value("verified").toArray(), QJsonArray({true}));
        } else {
            QCOMPARE(result.value("disconnect_error").toString(), QStringLiteral("user_denied"));
            QVERIFY(!result.contains("code"));
            QVERIFY(!requestsSent().contains(QStringLiteral("/authorize")));
        }
        QTRY_VERIFY(!session);
    }

    // The gateway line tells where the session really goes: the host the
    // application reached the gateway under, in the form it was looked up,
    // and a plain ws:// gateway as such, whatever the link made it look like.
    void gatewayLineNamesWhereTheSessionGoes_data()
    {
        QTest::addColumn<QString>("configured"); // scheme of the configured service
        QTest::addColumn<QString>("linkHost");   // the link's service host, over http
        QTest::addColumn<QString>("line");
        const QString longHost = QStringLiteral("signer.test.") + QString(30, 'a') + QStringLiteral(".evil.test");
        // A Cyrillic "е" in the place of the Latin "e".
        QTest::newRow("a look-alike letter of another script")
            << "http" << QString::fromUtf8("signer.osmirand\xd0\xb5l.com.br")
            << "Servidor da conexão: ws://signerv.xn--osmirandl-n0h.com.br";
        QTest::newRow("the configured host, over plain http while https is configured")
            << "https"
            << "signer.test"
            << "Servidor da conexão: ws://signerv.test";
        QTest::newRow("a host longer than its line, with an official-looking start")
            << "http" << longHost
            << QStringLiteral("Servidor da conexão: ws://") + QChar(0x2026) + ("signerv." + longHost.mid(7)).right(39);
    }
    void gatewayLineNamesWhereTheSessionGoes()
    {
        QFETCH(QString, configured);
        QFETCH(QString, linkHost);
        QFETCH(QString, line);
        oneStoreCertificate();
        const PkceCodes pkce = ZepClient::createPkceCodes();
        QVERIFY(m_service.reset());
        QVERIFY(m_service.playPage(pkce.verifier, kRedirect, {"transferir tudo"}));
        Config::instance()->setHost(configuredUrl().replace(QStringLiteral("http:"), configured + ':'));
        QPointer<SlotSocket> session =
            startSession(link(pkce, QStringLiteral("http://%1:%2").arg(linkHost).arg(m_service.port()), "Loja"));
        QQuickView *window = PopupHelper::waitForPopup(kWindow, 20000);
        Config::instance()->setHost(configuredUrl());
        QVERIFY(window);

        const QString first = PopupHelper::text(window, "requesterText").section('\n', 0, 0);
        QCOMPARE(first, line);
        // The host shown (or its end, when cut) is the one the socket reached.
        // Qt writes a letter outside Latin-1 in the Host header as "?"; that
        // the gateway was reached at all shows the lookup used the ACE form,
        // the only one the namespace's hosts file knows.
        const QString shown = first.section(QStringLiteral("://"), 1).remove(QChar(0x2026));
        const QString reached = hostReached();
        QVERIFY(!shown.isEmpty() && !reached.isEmpty());
        if (!reached.contains(QLatin1Char('?'))) {
            QVERIFY2(reached.endsWith(shown), qPrintable(reached));
            QCOMPARE(shown.size() < reached.size(), first.contains(QChar(0x2026)));
        }

        QVERIFY(PopupHelper::click(window, "rejectButton"));
        QCOMPARE(pageResult().value("disconnect_error").toString(), QStringLiteral("user_denied"));
        QVERIFY(!requestsSent().contains(QStringLiteral("/authorize")));
        QTRY_VERIFY(!session);
    }

    // Two links at once that name the same company and page: the page's
    // gateway holds its acceptance back so that its master-password prompt
    // opens over the one of the configured gateway's connection. Each prompt
    // tells its own gateway, so the password goes where the user means it.
    void secondPromptOverTheFirst()
    {
        const QString master = oneDatabaseKey("CAC4E1");
        QVERIFY(!master.isEmpty());
        const PkceCodes official = ZepClient::createPkceCodes();
        const PkceCodes hostile = ZepClient::createPkceCodes();
        QVERIFY(m_service.reset());
        QVERIFY(m_service.playPage(official.verifier, kRedirect, {"transferir tudo"}));
        QVERIFY(m_service.beHostile({{"late_host", "evilv.test"}, {"late_ms", 1500}}));
        QPointer<SlotSocket> first = startSession(link(official, QString(), "Cartório Exemplo"));
        QPointer<SlotSocket> second = startSession(link(hostile, evilUrl(), "Cartório Exemplo"));

        const QString prompt = QStringLiteral("AskPassword.qml");
        QTRY_COMPARE_WITH_TIMEOUT(PopupHelper::openPopups(prompt).size(), 2, 20000);
        QVERIFY(sentByGateway().contains(QStringLiteral("late acceptance")));
        const QList<QQuickView *> prompts = PopupHelper::openPopups(prompt);
        const QString page = QStringLiteral("Empresa: Cartório Exemplo\nPágina: pagina.evil");
        QCOMPARE(PopupHelper::text(prompts.at(0), "requesterText"), page);
        QCOMPARE(PopupHelper::text(prompts.at(1), "requesterText"),
                 QStringLiteral("Servidor da conexão: ws://evilv.test\n") + page);
        QCOMPARE(PopupHelper::text(prompts.at(0), "infoText"), PopupHelper::text(prompts.at(1), "infoText"));

        // The user refuses the newer prompt and types into the older one.
        QVERIFY(PopupHelper::click(prompts.at(1), "rejectButton"));
        QVERIFY(PopupHelper::setText(prompts.at(0), QStringLiteral("passwordField"), master));
        QVERIFY(PopupHelper::click(prompts.at(0), QStringLiteral("acceptButton")));
        QTRY_COMPARE_WITH_TIMEOUT(m_service.recordsOf(QStringLiteral("page-result")).size(), 2, 20000);
        QJsonObject signedResult;
        QJsonObject refusedResult;
        for (const QJsonObject &result : m_service.recordsOf(QStringLiteral("page-result")))
            (result.contains("code") ? signedResult : refusedResult) = result;
        QCOMPARE(signedResult.value("identification").toString(), QStringLiteral("11144477735"));
        QCOMPARE(signedResult.value("verified").toArray(), QJsonArray({true}));
        QCOMPARE(refusedResult.value("disconnect_error").toString(), QStringLiteral("user_denied"));
        QCOMPARE(requestsSent().count(QStringLiteral("/authorize")), 1);
        QTRY_VERIFY(!first);
        QTRY_VERIFY(!second);
        QVERIFY(CertificateDAO::remove(QStringLiteral("CAC4E1")));
    }

    // A database key whose unlocked key the cache still holds: the session
    // does not take it from there, the master password is asked for.
    void keyInTheUnlockedKeyCache()
    {
        QDir(storeDir()).removeRecursively();
        const QString master = QStringLiteral("mestra-") + SlotSocket::randomToken().left(8);
        PkeyPtr key = makeRsaKey();
        CertificateSpec profile = icpCertificate(QStringLiteral("ANA"), "11144477735");
        profile.serialHex = "CAC4E0";
        const CertificateDAO record = flowfixtures::softwareRecord(key.get(), profile, master);
        QVERIFY(CertificateDAO::insert(record));
        auto pair = X509Manager::instance()->loadKeyPair(record.certificate, record.pkey, master);
        QVERIFY(pair);
        TokenManager::instance()->put(record.serial, UnlockedKey::software(pair->privateKey.get()), 30);
        QVERIFY(TokenManager::instance()->get(record.serial));

        const PkceCodes pkce = ZepClient::createPkceCodes();
        QVERIFY(m_service.reset());
        QVERIFY(m_service.playPage(pkce.verifier, kRedirect, {"transferir tudo"}));
        QPointer<SlotSocket> session = new SlotSocket(nullptr);
        session->setExpiry(QDateTime::currentDateTimeUtc().addSecs(600));
        session->requestUrl(link(pkce, evilUrl(), "Loja"), QString());

        QQuickView *prompt = PopupHelper::waitForPopup(QStringLiteral("AskPassword.qml"));
        QVERIFY(prompt);
        letThePageTry();
        QCOMPARE(requestsSent(), QStringList{"/identification"});
        QVERIFY(PopupHelper::setText(prompt, QStringLiteral("passwordField"), master));
        QVERIFY(PopupHelper::click(prompt, QStringLiteral("acceptButton")));
        const QJsonObject result = pageResult();
        QCOMPARE(result.value("identification").toString(), QStringLiteral("11144477735"));
        QCOMPARE(result.value("verified").toArray(), QJsonArray({true}));
        QTRY_VERIFY(!session);
        TokenManager::instance()->remove(record.serial);
        QVERIFY(CertificateDAO::remove(record.serial));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installPopupBridge();
    TestHostileGateway test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostilegateway.moc"
