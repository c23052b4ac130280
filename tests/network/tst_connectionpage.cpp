// End to end through the fake gateway: a scripted page exchanges the code
// for a token with PKCE, discovers the certificate, has hashes signed and
// verifies every raw signature with python3-cryptography, then disconnects.
// Afterwards the day's log holds none of the secrets handed out.

#include "servicetestenv.h"

#include "certmaker.h"
#include "certstore.h"
#include "core/logging.h"
#include "crypto/x509manager.h"
#include "fakeservice.h"
#include "network/slotcertificatetoken.h"
#include "network/slotsocket.h"
#include "network/zepclient.h"
#include "popuphelper.h"

#include <QApplication>
#include <QPointer>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace certmaker;

class TestConnectionPage : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    QTemporaryDir m_root;
    FakeService m_service;
    PkeyPtr m_key = makeRsaKey();
    QStringList m_secrets;

    QJsonObject pageResult(int timeoutMs = 20000)
    {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&]() {
                for (const QJsonValue &record : m_service.requests()) {
                    if (record.toObject().value("kind").toString() == QLatin1String("page-result")) {
                        found = record.toObject();
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

private slots:
    void initTestCase()
    {
        qputenv("OSMIRANDEL_PLATFORM_ROOT", m_root.path().toUtf8());
        qputenv("PCSCLITE_CSOCK_NAME", (m_root.path() + "/no-pcscd").toUtf8());
        Config *config = freshServiceConfig(m_handle);
        QVERIFY2(m_service.start(443), "the fake gateway needs port 443 inside the test namespace");
        config->setHost(QStringLiteral("http://signer.test:%1").arg(m_service.port()));
        config->setLogDebug(true);
        CertificateSpec spec = icpCertificate(QStringLiteral("LOJA"), QStringLiteral("52998224725"));
        X509Ptr cert = makeCertificate(m_key.get(), spec);
        const QByteArray pfx = makePkcs12(m_key.get(), cert.get(), "x");
        QVERIFY(platform::CertStore::openCurrentUser()->importPkcs12(
            std::vector<unsigned char>(pfx.begin(), pfx.end()), "x"));
        qInstallMessageHandler(logMessageHandler);
    }

    void page_data()
    {
        QTest::addColumn<bool>("databaseKey");
        QTest::addColumn<QString>("identification");
        QTest::newRow("store key, no prompt") << false << "52998224725";
        QTest::newRow("database key, master password") << true << "11144477735";
    }
    void page()
    {
        QFETCH(bool, databaseKey);
        const QString master = QStringLiteral("mestra-") + SlotSocket::randomToken().left(8);
        if (databaseKey) {
            PkeyPtr key = makeRsaKey();
            CertificateSpec spec = icpCertificate(QStringLiteral("ANA"), "11144477735");
            spec.serialHex = "A1A1A1";
            X509Ptr cert = makeCertificate(key.get(), spec);
            CertificateDAO record;
            record.fillFromX509(cert.get());
            record.certificate = X509Manager::instance()->certificatePem(cert.get());
            record.pkey = X509Manager::instance()->privateKeyPem(key.get(), master);
            record.type = QStringLiteral("A1");
            QVERIFY(CertificateDAO::insert(record));
        }
        const PkceCodes pkce = ZepClient::createPkceCodes();
        const QString redirect = QStringLiteral("https://pagina.test/volta?a=1&b=2");
        const QStringList texts{"primeiro", "segundo", "terceiro"};
        QVERIFY(m_service.reset());
        QVERIFY(m_service.playPage(pkce.verifier, redirect, texts));

        QUrlQuery query;
        query.addQueryItem("code_challenge", pkce.challenge);
        query.addQueryItem("code_challenge_method", "S256");
        query.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
        query.addQueryItem("scope", "multi_signature");
        query.addQueryItem("state", "st");
        QPointer<SlotSocket> session = new SlotSocket(nullptr);
        session->setExpiry(QDateTime::currentDateTimeUtc().addSecs(600));
        session->requestUrl(QStringLiteral("zep://conexao?") + query.toString(QUrl::FullyEncoded), QString());
        if (databaseKey) {
            QTRY_VERIFY(session->findChild<SlotCertificateToken *>());
            session->findChild<SlotCertificateToken *>()->selectCert(0);
            QQuickView *prompt = PopupHelper::waitForPopup(QStringLiteral("AskPassword.qml"));
            QVERIFY(prompt);
            QVERIFY(PopupHelper::setText(prompt, QStringLiteral("passwordField"), master));
            QVERIFY(PopupHelper::click(prompt, QStringLiteral("acceptButton")));
        }
        const QJsonObject result = pageResult();
        QCOMPARE(result.value("token_status").toInt(), 910);
        QTEST(result.value("identification").toString(), "identification");
        QCOMPARE(result.value("signature_status").toInt(), 910);
        QCOMPARE(result.value("ids").toArray(), QJsonArray({"0", "1", "2"}));
        QCOMPARE(result.value("verified").toArray(), QJsonArray({true, true, true}));
        QCOMPARE(result.value("bye_status").toInt(), 910);
        QTRY_VERIFY(!session);
        m_secrets << master << pkce.verifier << result.value("code").toString()
                  << result.value("access_token").toString();
        if (databaseKey)
            QVERIFY(CertificateDAO::remove(QStringLiteral("A1A1A1")));
        for (QQuickView *view : PopupHelper::openPopups())
            view->close();
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(nullptr);
        QFile log(logsDir() + QLatin1Char('/') + logFileName(QDate::currentDate()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains("Socket with code"));
        QCOMPARE(m_secrets.size(), 8);
        for (const QString &secret : qAsConst(m_secrets)) {
            QVERIFY(secret.size() > 8);
            QVERIFY2(!text.contains(secret.toUtf8()), qPrintable(secret));
        }
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestConnectionPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectionpage.moc"
