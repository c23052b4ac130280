// End to end through the fake gateway: a scripted page exchanges the code
// for a token with PKCE, discovers the certificate, has hashes signed and
// verifies every raw signature with python3-cryptography, then disconnects.
// Afterwards the day's log holds none of the secrets handed out.

#include "app/apphooks.h"
#include "servicetestenv.h"

#include "certmaker.h"
#include "certstore.h"
#include "core/logging.h"
#include "crypto/x509manager.h"
#include "fakeservice.h"
#include "flowfixtures.h"
#include "network/slotcertificatetoken.h"
#include "network/slotsocket.h"
#include "network/zepclient.h"
#include "popuphelper.h"
#ifdef OSM_TOKEN_ROW
#include "pcscrig.h"
#include "softhsmtoken.h"
#endif

#include <QApplication>
#include <QPointer>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace certmaker;

namespace {
// Initialises the token, writes to it and is typed into the prompt. As a typed answer it also
// joins the secrets searched for in the log.
const QByteArray kPin = "worten31";
}

// Compiled in two forms. With OSM_TOKEN_ROW the page is served by a key on a SoftHSM2 token behind
// a virtual card; without it by a key from the certificate store and one from the database, and
// the notification test is added. The fake service and the list of secrets are shared by all
// tests, and the log is judged once, at the very end.
class TestConnectionPage : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    QTemporaryDir m_root;
    FakeService m_service;
    PkeyPtr m_key = makeRsaKey();
    // Grows with each test and is read only in cleanupTestCase(), so a secret from an early
    // session is also searched for in what later ones logged.
    QStringList m_secrets;
#ifdef OSM_TOKEN_ROW
    PcscRig m_rig;
    // Declared after the rig and therefore destroyed before it. It is created only in
    // initTestCase(), once the platform root has been set.
    std::unique_ptr<SoftHsmToken> m_token;
#endif

    QJsonObject pageResult(int timeoutMs = 20000)
    {
        return m_service.pageResult(timeoutMs);
    }

private slots:
    void initTestCase()
    {
        qputenv("OSMIRANDEL_PLATFORM_ROOT", m_root.path().toUtf8());
#ifndef OSM_TOKEN_ROW
        // Only without the token: that build must see no card, while the token build starts its
        // own daemon through the rig.
        qputenv("PCSCLITE_CSOCK_NAME", (m_root.path() + "/no-pcscd").toUtf8());
#endif
        Config *config = freshServiceConfig(m_handle);
        QVERIFY2(m_service.start(443), "the fake gateway needs port 443 inside the test namespace");
        // The port is read back from the service after it has started, so this line has to follow
        // start().
        config->setHost(QStringLiteral("http://signer.test:%1").arg(m_service.port()));
        // Debug messages are switched on so that the final search for secrets covers them too.
        config->setLogDebug(true);
        CertificateSpec profile = icpCertificate(QStringLiteral("LOJA"), QStringLiteral("52998224725"));
        X509Ptr cert = makeCertificate(m_key.get(), profile);
        const QByteArray pfx = makePkcs12(m_key.get(), cert.get(), "x");
        QVERIFY(platform::CertStore::openCurrentUser()->importPkcs12(std::vector<unsigned char>(pfx.begin(), pfx.end()),
                                                                     "x"));
#ifdef OSM_TOKEN_ROW
        // A SoftHSM2 token behind a virtual card whose ATR names its library.
        const QString atr = QStringLiteral("3B 7F 96 00 00 80 31 80 65 B0 84 41 3D F6 12 0F FE 82 90 00");
        // Written and closed before the card is inserted, so the entry tying this ATR to the
        // library is on disk when the card is first seen.
        QFile knowns(homeDir() + QStringLiteral("/knowns_atr"));
        QVERIFY(knowns.open(QIODevice::WriteOnly));
        knowns.write(atr.toLatin1() + ":softhsm2:SoftHSM\n");
        knowns.close();
        m_token = std::make_unique<SoftHsmToken>();
        QVERIFY2(m_token->initToken("PAGINA", kPin, "24682468"), qPrintable(m_token->lastError()));
        PkeyPtr tokenKey = makeRsaKey();
        CertificateSpec tokenProfile = icpCertificate(QStringLiteral("TOKEN"), QStringLiteral("12345678909"));
        // The serial by which the token rows of page_data() pick this certificate from the list.
        tokenProfile.serialHex = "70C0";
        tokenProfile.policies = QStringList{QStringLiteral("2.16.76.1.2.3.1")};
        X509Ptr tokenCert = makeCertificate(tokenKey.get(), tokenProfile);
        // Key and certificate are stored under the same id, "01", which is how a PKCS#11 token
        // pairs a certificate with its private key.
        QVERIFY(m_token->writeKey("PAGINA", kPin, tokenKey.get(), "01"));
        QVERIFY(m_token->writeCertificate("PAGINA", kPin, tokenCert.get(), "01"));
        QVERIFY2(m_rig.startDaemon(), qPrintable(m_rig.lastError()));
        QVERIFY2(m_rig.insertCard(atr, 0), qPrintable(m_rig.lastError()));
        // Waits until the card is really visible; the tests would otherwise race against the
        // reader.
        QCOMPARE(PcscRig::waitForAtrs({atr}), QStringList{atr});
#endif
        // Installed last, so from here on Qt's messages go to the log that cleanupTestCase()
        // reads.
        qInstallMessageHandler(logMessageHandler);
    }

    void page_data()
    {
        QTest::addColumn<QString>("choose"); // serial to choose; empty: the only certificate
        QTest::addColumn<QString>("answer"); // master password or PIN typed; empty: no prompt
        QTest::addColumn<QString>("identification");
#ifdef OSM_TOKEN_ROW
        // The first answer is wrong on purpose: split at '|', this row gives two prompts with one
        // warning between them.
        QTest::newRow("token key, wrong PIN, then the right one")
            << "70C0" << QStringLiteral("errado1|") + QString::fromLatin1(kPin) << "12345678909";
        QTest::newRow("token key, PIN") << "70C0" << QString::fromLatin1(kPin) << "12345678909";
#else
        QTest::newRow("store key, chosen in the window") << ""
                                                         << ""
                                                         << "52998224725";
        // The random part makes the password unique to the run, so finding it in the log could
        // only mean that it was written there.
        QTest::newRow("database key, master password")
            << "A1A1A1" << QStringLiteral("mestra-") + SlotSocket::randomToken().left(8) << "11144477735";
#endif
    }
    void page()
    {
        QFETCH(QString, choose);
        QFETCH(QString, answer);
        // The serial decides the case: only the row with A1A1A1 puts a record into the database,
        // and its answer is the password protecting that record.
        const bool databaseKey = choose == QLatin1String("A1A1A1");
        const QString master = answer;
        if (databaseKey) {
            PkeyPtr key = makeRsaKey();
            CertificateSpec profile = icpCertificate(QStringLiteral("ANA"), "11144477735");
            profile.serialHex = "A1A1A1";
            // Inserted before the session starts, so the certificate is there when the list is
            // filled; it is removed again at the end of the test.
            QVERIFY(CertificateDAO::insert(flowfixtures::softwareRecord(key.get(), profile, master)));
        }
        const PkceCodes pkce = ZepClient::createPkceCodes();
        const QString redirect = QStringLiteral("https://pagina.test/volta?a=1&b=2");
        const QStringList texts{"primeiro", "segundo", "terceiro"};
        QVERIFY(m_service.reset());
        // The page is scripted before the link is opened, so it is ready when the session
        // connects. It receives the verifier, while the link carries only the challenge.
        QVERIFY(m_service.playPage(pkce.verifier, redirect, texts));

        QUrlQuery query;
        query.addQueryItem("code_challenge", pkce.challenge);
        query.addQueryItem("code_challenge_method", "S256");
        query.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
        query.addQueryItem("scope", "multi_signature");
        query.addQueryItem("state", "st");
        // Encoded as UTF-8 first, so the 'ó' travels as %C3%B3 and must come back intact in the
        // requester text.
        query.addQueryItem("company", QString::fromLatin1(QUrl::toPercentEncoding("Cartório Exemplo")));
        // The text the windows must show: the company from the link and only the host of the
        // redirect address, without its path or query.
        const QString requester = QStringLiteral("Empresa: Cartório Exemplo\nPágina: pagina.test");
        // The session has no parent and is never deleted here; it deletes itself when it ends. The
        // QPointer then turns null, which is what the test waits for further down.
        QPointer<SlotSocket> session = new SlotSocket(nullptr);
        // No ConexaoModel takes part, so the test itself gives the session its expiry, ten minutes
        // ahead.
        session->setExpiry(QDateTime::currentDateTimeUtc().addSecs(600));
        session->requestUrl(QStringLiteral("zep://conexao?") + query.toString(QUrl::FullyEncoded), QString());
        if (choose.isEmpty()) {
            // The lone store key needs no password: the window is the user's say.
            QQuickView *window = PopupHelper::waitForPopup(QStringLiteral("ChooseCertAuthorizeDesktop.qml"));
            QVERIFY(window);
            QCOMPARE(PopupHelper::text(window, QStringLiteral("requesterText")), requester);
            QVERIFY(PopupHelper::click(window, QStringLiteral("acceptButton")));
        } else {
            // The chooser appears as a child of the session only after the exchange has got that
            // far, and its list may fill later still, hence two waits.
            QTRY_VERIFY(session->findChild<SlotCertificateToken *>());
            auto *chooser = session->findChild<SlotCertificateToken *>();
            QTRY_VERIFY(!chooser->listed().isEmpty());
            // Found by serial, since the store certificate of initTestCase() may be listed as well
            // and no order is assumed. If the serial is missing, the index stays -1 and the test
            // stops before selecting.
            int index = -1;
            for (int i = 0; i < chooser->listed().size(); ++i) {
                if (chooser->listed().at(i).serial == choose)
                    index = i;
            }
            QVERIFY(index >= 0);
            chooser->selectCert(index);
        }
        // Answers separated by '|': each but the last is refused with a warning
        // and the prompt comes again.
        const QStringList answers = answer.isEmpty() ? QStringList() : answer.split('|');
        for (int i = 0; i < answers.size(); ++i) {
            QQuickView *prompt = PopupHelper::waitForPopup(QStringLiteral("AskPassword.qml"));
            QVERIFY(prompt);
            // The typed password or PIN consents to this requester: the prompt says who.
            QCOMPARE(PopupHelper::text(prompt, QStringLiteral("requesterText")), requester);
            QVERIFY(PopupHelper::isVisible(prompt, QStringLiteral("requesterText")));
            QVERIFY(PopupHelper::setText(prompt, QStringLiteral("passwordField"), answers.at(i)));
            QVERIFY(PopupHelper::click(prompt, QStringLiteral("acceptButton")));
            // With two answers this holds for i = 0 only: the refused one brings a warning, which
            // is closed before the next prompt is awaited.
            if (i + 1 < answers.size()) {
                QQuickView *warning = PopupHelper::waitForPopup(QStringLiteral("Warning.qml"));
                QVERIFY(warning);
                warning->close();
                PopupHelper::settle();
            }
        }
        const QJsonObject result = pageResult();
        QCOMPARE(result.value("token_status").toInt(), 910);
        QTEST(result.value("identification").toString(), "identification");
        QCOMPARE(result.value("signature_status").toInt(), 910);
        // One id for each of the three texts, as strings and in the order they were sent.
        QCOMPARE(result.value("ids").toArray(), QJsonArray({"0", "1", "2"}));
        QCOMPARE(result.value("verified").toArray(), QJsonArray({true, true, true}));
        QCOMPARE(result.value("bye_status").toInt(), 910);
        QTRY_VERIFY(!session);
        // Refused answers count as secrets too: a mistyped PIN must not reach the log either.
        for (const QString &typed : answers)
            m_secrets << typed;
        m_secrets << pkce.verifier << result.value("code").toString() << result.value("access_token").toString();
        if (databaseKey)
            QVERIFY(CertificateDAO::remove(QStringLiteral("A1A1A1")));
        // The connection's loading window closes with its notification fetch,
        // a few seconds on; that fetch must not reach the next test's rules.
        QTRY_VERIFY_WITH_TIMEOUT(PopupHelper::openPopups(QStringLiteral("Loading.qml")).isEmpty(), 10000);
        PopupHelper::closeAll();
        QVERIFY(PopupHelper::openPopups().isEmpty());
    }

#ifndef OSM_TOKEN_ROW
    // After a connection is made the service's notifications are fetched;
    // the session is long gone (its page signed and left) when they arrive,
    // and every one of them is still shown, one after the other.
    void notificationsOutliveTheSession()
    {
        const PkceCodes pkce = ZepClient::createPkceCodes();
        const QString redirect = QStringLiteral("https://pagina.test/volta");
        QVERIFY(m_service.reset());
        // A single text to sign keeps to the single_signature scope in the link below.
        QVERIFY(m_service.playPage(pkce.verifier, redirect, {"um"}));
        const QJsonValue notifications = QJsonDocument::fromJson(R"({"notifications":[
            {"title":"Primeiro","message":"um"},{"title":"Segundo","message":"dois"},
            {"title":"Terceiro","message":"três"}]})")
                                             .object();
        // Once: the fetches of earlier sessions get nothing to show.
        QVERIFY(m_service.answer("GET", "/zep/signer/notification", 200, notifications, 1000, 1));
        QUrlQuery query;
        query.addQueryItem("code_challenge", pkce.challenge);
        query.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
        query.addQueryItem("scope", "single_signature");
        QPointer<SlotSocket> session = new SlotSocket(nullptr);
        session->setExpiry(QDateTime::currentDateTimeUtc().addSecs(600));
        session->requestUrl(QStringLiteral("zep://conexao?") + query.toString(QUrl::FullyEncoded), QString());
        QQuickView *window = PopupHelper::waitForPopup(QStringLiteral("ChooseCertAuthorizeDesktop.qml"));
        QVERIFY(window);
        QVERIFY(PopupHelper::click(window, QStringLiteral("acceptButton")));
        // The session must be gone before any notification is looked at; that is the situation
        // under test.
        QTRY_VERIFY_WITH_TIMEOUT(!session, 20000);
        m_secrets << pkce.verifier;
        // The page's own cancel at its end is told first.
        QQuickView *cancelled = PopupHelper::waitForPopup(QStringLiteral("Warning.qml"));
        QVERIFY(cancelled);
        QCOMPARE(plainText(PopupHelper::text(cancelled, QStringLiteral("bodyText"))),
                 QStringLiteral("Conexão cancelada."));
        QVERIFY(PopupHelper::click(cancelled, QStringLiteral("acceptButton")));
        PopupHelper::settle();

        // Each window is accepted before the next is awaited, so the titles also prove the order
        // of the notifications.
        for (const char *title : {"Primeiro", "Segundo", "Terceiro"}) {
            QQuickView *view = PopupHelper::waitForPopup(QStringLiteral("Warning.qml"), 10000);
            QVERIFY(view);
            QCOMPARE(PopupHelper::text(view, QStringLiteral("titleText")), QString::fromLatin1(title));
            QVERIFY(PopupHelper::click(view, QStringLiteral("acceptButton")));
            PopupHelper::settle();
        }
        // The loading window of the connection is closed all the same.
        QVERIFY(PopupHelper::openPopups(QStringLiteral("Loading.qml")).isEmpty());
    }
#endif

    void cleanupTestCase()
    {
        // Gives Qt its default handler back before the file is read, so later messages no longer
        // go through the log's handler.
        qInstallMessageHandler(nullptr);
        QFile log(logsDir() + QLatin1Char('/') + logFileName(QDate::currentDate()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        // Proves that the sessions really were logged here; in an empty or unrelated file the
        // absence of secrets would mean nothing.
        QVERIFY(text.contains("Socket with code"));
        // Guards against a loop with nothing to check. A full run without the token gathers eight:
        // three from the store row, four from the database row and one from the notification test.
        QVERIFY(m_secrets.size() >= 4);
        for (const QString &secret : qAsConst(m_secrets)) {
            // An empty string is contained in every text and a very short one may turn up by
            // chance, so such an entry is rejected before the search.
            QVERIFY(secret.size() >= 6);
            QVERIFY2(!text.contains(secret.toUtf8()), qPrintable(secret));
        }
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Installed before the tests run, since they wait for real windows and click in them.
    installPopupBridge();
    TestConnectionPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectionpage.moc"
