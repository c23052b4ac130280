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
#include "network/slotsocket.h"
#include "network/zepclient.h"
#include "popuphelper.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace certmaker;

namespace {

const QString kRedirect = QStringLiteral("https://pagina.evil/volta?a=1");
const QString kWindow = QStringLiteral("ChooseCertAuthorizeDesktop.qml");

// The most this process has held in memory so far, in KiB ("VmHWM").
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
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

    // Waits until the session has identified and the gateway accepted it,
    // then gives anything that could go out by itself the time to do so.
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
        config->setHost(QStringLiteral("http://signer.test:%1").arg(m_service.port()));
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
        QTRY_VERIFY_WITH_TIMEOUT(sentByGateway().contains(QStringLiteral("acceptances")), 20000);
        QTest::qWait(1000);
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
            QCOMPARE(lines.at(0), QStringLiteral("Servidor da conexão: evilv.test"));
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
