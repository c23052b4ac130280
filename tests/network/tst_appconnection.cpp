// The real application, end to end: a web page's link on its command line,
// and a second start handing the link to the running instance, each lead to
// a connection through the fake gateway whose scripted page has its hashes
// signed with a store key and checks every signature with python3-cryptography.
// The user's choice in the connection's window is made by a helper loaded
// into the application (tests/support/windowanswerer.cpp).
#include "certmaker.h"
#include "fakeservice.h"

#include "apphome.h"
#include "network/zepclient.h"

#include "certstore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace certmaker;

// Starts the application as separate processes and judges it from outside, by what the page behind
// FakeService reports and by the log text. initTestCase prepares what the tests share: the
// gateway, the child environment, the seeded host and a certificate. Each test then has pageLink
// set up the page and build its link, passes the link to a process, and lets checkPage read the
// outcome. pageLink resets the gateway, so it must run before the link is handed over.
class AppConnectionTest : public QObject
{
    Q_OBJECT
    AppHome m_home;
    QProcessEnvironment m_env;
    FakeService m_service;

    QString logText() const { return m_home.logText(); }

    QJsonObject pageResult() { return m_service.pageResult(30000); }

    // A page's link; the page behind the gateway knows its verifier.
    QString pageLink(QStringList &secrets)
    {
        const PkceCodes pkce = ZepClient::createPkceCodes();
        const QString redirect = QStringLiteral("https://pagina.test/volta?a=1&b=2");
        m_service.reset();
        m_service.playPage(pkce.verifier, redirect, {"um", "dois", "tres"});
        QUrlQuery query;
        query.addQueryItem("code_challenge", pkce.challenge);
        query.addQueryItem("code_challenge_method", "S256");
        // QUrlQuery does not escape "&" inside a value, so without this "&b=2" would become a
        // parameter of the link itself. The address ends in "%3Fa%3D1%26b%3D2", and FullyEncoded
        // leaves those sequences as they are.
        query.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
        query.addQueryItem("scope", "multi_signature");
        query.addQueryItem("state", "estado");
        query.addQueryItem("zep_url", QString::fromLatin1(QUrl::toPercentEncoding(
                                          QStringLiteral("http://signer.test:%1").arg(m_service.port()))));
        secrets << pkce.verifier << pkce.challenge;
        return QStringLiteral("zep://conexao?") + query.toString(QUrl::FullyEncoded);
    }

    void checkPage(const QStringList &secretsSoFar)
    {
        const QJsonObject result = pageResult();
        QCOMPARE(result.value("token_status").toInt(), 910);
        QCOMPARE(result.value("identification").toString(), QString("52998224725"));
        QCOMPARE(result.value("signature_status").toInt(), 910);
        QCOMPARE(result.value("verified").toArray(), QJsonArray({true, true, true}));
        QStringList secrets = secretsSoFar;
        // The code and the token exist only once the page has run, so they join the list here.
        secrets << result.value("code").toString() << result.value("access_token").toString();
        const QString log = logText();
        for (const QString &secret : secrets) {
            // A missing JSON field reads as an empty string, which any log "contains"; the length
            // check reports that case first and avoids chance matches of very short values.
            QVERIFY(secret.size() >= 6);
            QVERIFY2(!log.contains(secret), qPrintable(secret));
        }
    }

private slots:
    void initTestCase()
    {
        // Must come before the seeding below, which reads the service's port.
        QVERIFY2(m_service.start(443), "the fake gateway needs port 443 in the test's namespace");
        m_env = m_home.environment();
        // Set only for the child processes, so the test process runs without the helper.
        m_env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(OSM_WINDOW_ANSWERER));
        QVERIFY(m_home.seed({{"host", QStringLiteral("http://signer.test:%1").arg(m_service.port())}}));

        PkeyPtr key = makeRsaKey();
        // checkPage expects this same number back as the identification.
        X509Ptr cert = makeCertificate(key.get(), icpCertificate("LOJA", "52998224725"));
        const QByteArray pfx = makePkcs12(key.get(), cert.get(), "x");
        QVERIFY(platform::CertStore::openCurrentUser()->importPkcs12(std::vector<unsigned char>(pfx.begin(), pfx.end()),
                                                                     "x"));
    }

    void linkOnTheCommandLine()
    {
        QStringList secrets;
        const QString link = pageLink(secrets);
        QProcess app;
        app.setProcessEnvironment(m_env);
        app.start(OSM_APP_PATH, {link});
        QVERIFY(app.waitForStarted());
        checkPage(secrets);
        app.terminate();
        // Waits for the exit so that the next test's primary does not meet an instance still
        // running.
        QVERIFY(app.waitForFinished(10000));
    }

    void linkHandedOverBySecondStart()
    {
        // The log carries over between tests, so the start is recognised by the count growing, not
        // by the line being present.
        const int started = logText().count("Starting app...");
        QProcess primary;
        primary.setProcessEnvironment(m_env);
        primary.start(OSM_APP_PATH, QStringList());
        QVERIFY(primary.waitForStarted());
        // The second start must find the primary already up, or there would be nobody to take the
        // link.
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("Starting app...") > started, 30000);

        QStringList secrets;
        const QString link = pageLink(secrets);
        QProcess second;
        second.setProcessEnvironment(m_env);
        second.start(OSM_APP_PATH, {link});
        // The second process has to end by itself with code 0 while the primary stays up to serve
        // the page.
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 0);
        checkPage(secrets);
        primary.terminate();
        QVERIFY(primary.waitForFinished(10000));
    }
};

// The windows belong to the child processes, so this one needs only an event loop and no GUI
// application.
QTEST_GUILESS_MAIN(AppConnectionTest)
#include "tst_appconnection.moc"
