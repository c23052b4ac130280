/*
 * Starts the real application as a child process and judges it by its log, its exit code and the
 * rows left in its database. One AppHome, seeded in initTestCase(), serves the whole run, and
 * init() empties the logs before each row, so a text found later comes from the current one. Two
 * tests let the application end by itself through an environment variable; the hand-over test
 * keeps a first process running while a second passes its arguments on.
 */
#include "core/startup.h"
#include "apphome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// The real application: a link on its command line, and one handed over by
// a second start, reach the connection list; the window is raised first.
class StartLinksTest : public QObject
{
    Q_OBJECT
    AppHome m_home;
    QProcessEnvironment m_env;

    QString logText() const { return m_home.logText(); }
    void clearLogs() { m_home.clearLogs(); }

    static QString h() { return QStringLiteral("zep://") + linkHost(); }

private slots:
    void initTestCase()
    {
        m_env = m_home.environment();
        // The raiser's line is a debug line.
        QVERIFY(m_home.seed({{"host", "http://127.0.0.1:9"}, {"log_debug", "true"}}));
    }

    void init() { clearLogs(); }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("connection");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("raised");
        // The marker words in the links are searched for in the log at the end of commandLine(); a
        // further value that must stay out of the log needs its own marker there.
        const QString link =
            "zep://?client_id=PAGESECRET&code_challenge=CHALLENGESECRET&zep_url=http%3A%2F%2F127.0.0.1%3A9";
        QTest::newRow("nothing") << QStringList() << false << false << true;
        QTest::newRow("show only") << QStringList{"-show"} << false << false << true;
        QTest::newRow("connection link") << QStringList{link} << true << false << false;
        // A connection link keeps the window down even with -show, while the upload link below
        // still raises it.
        QTest::newRow("connection link and show") << QStringList{"-show", link} << true << false << false;
        QTest::newRow("no link") << QStringList{"/tmp/contrato.pdf"} << false << false << true;
        QTest::newRow("log upload link") << QStringList{h() + "/?token=UPLOADSECRET&lastDays=1"} << false << true
                                         << true;
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, connection);
        QFETCH(bool, upload);
        QFETCH(bool, raised);
        QProcess app;
        QProcessEnvironment env = m_env;
        env.insert("OSMIRANDEL_EXIT_WHEN_READY", "1");
        app.setProcessEnvironment(env);
        app.start(OSM_APP_PATH, arguments);
        QVERIFY(app.waitForFinished(30000));
        // A sanitizer's report is on the standard error; the crash handler's in the logs.
        const bool ended = app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
        if (!ended)
            qWarning().noquote() << app.readAllStandardError().right(6000) << logText().right(3000)
                                 << m_home.crashDumps();
        QVERIFY2(ended, qPrintable(QStringLiteral("exit %1 (%2)").arg(app.exitCode()).arg(app.exitStatus())));
        const QString log = logText();
        QVERIFY(log.contains("Starting app..."));
        // A file path is no link, yet it passes through the same url flow as far as createSocket
        // before the log says that nothing was started. The first two texts are therefore expected
        // for it too, and must be missing for a bare start or -show.
        const bool noLink = arguments.contains("/tmp/contrato.pdf");
        QCOMPARE(log.contains("Url selected. Signature flow starting... "), connection || upload || noLink);
        QCOMPARE(log.contains("Start createSocket: "), connection || upload || noLink);
        QCOMPARE(log.contains("Not a zep:// link; nothing started"), noLink);
        QCOMPARE(log.contains("Inciando requestUrl"), connection);
        // Nothing stands between "token: " and "lastDays" in the expected text: the value from the
        // link is left out of the log.
        QCOMPARE(log.contains("token: lastDays: 1"), upload);
        QCOMPARE(log.contains("setActiveWindow: "), raised);
        for (const char *secret : {"PAGESECRET", "CHALLENGESECRET", "UPLOADSECRET"})
            QVERIFY2(!log.contains(secret), secret);
    }

    // Sessions that were alive when the application ended: at the next start
    // their rows go once past their validity, each with its link; a live
    // one and its link stay.
    void startRemovesEndedConnections()
    {
        const auto utc = [](qint64 seconds) {
            return QDateTime::currentDateTimeUtc().addSecs(seconds).toString("yyyy-MM-ddTHH:mm:ssZ");
        };
        QStringList statements;
        // Both sessions began two hours ago; the first ended 120 seconds ago and must go, the
        // second has an hour left and must stay. The code in the row is also the name of the
        // configuration entry that holds the link.
        for (const auto &row : QList<QPair<QString, qint64>>{{"vencida", -120}, {"viva", 3600}})
            statements << QStringLiteral("INSERT INTO connection VALUES ('%1', '%2', 'codigo-%3', '')")
                              .arg(utc(-7200), utc(row.second), row.first);
        QVERIFY(
            m_home.seed({{"codigo-vencida", "zep://conexao?a=1"}, {"codigo-viva", "zep://conexao?b=2"}}, statements));
        QProcess app;
        QProcessEnvironment env = m_env;
        env.insert("OSMIRANDEL_EXIT_WHEN_READY", "1");
        app.setProcessEnvironment(env);
        app.start(OSM_APP_PATH, QStringList());
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(m_home.rows("SELECT code FROM connection ORDER BY code"), QList<QVariantList>{{"codigo-viva"}});
        QCOMPARE(m_home.rows("SELECT configuration_name FROM configuration WHERE configuration_value LIKE 'zep:%'"),
                 QList<QVariantList>{{"codigo-viva"}});
        QVERIFY(logText().contains("Ended connections removed: 1"));
        QVERIFY(m_home.seed({}, {"DELETE FROM connection", "DELETE FROM configuration WHERE configuration_name "
                                                           "LIKE 'codigo-%'"}));
    }

    void secondStartHandsItsLinksOver()
    {
        QProcess primary;
        primary.setProcessEnvironment(m_env);
        primary.start(OSM_APP_PATH, QStringList());
        QVERIFY(primary.waitForStarted());
        // The second start has to find a running instance, so the first must have logged its start
        // before the test goes on.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("Starting app..."), 30000);

        QProcess second;
        second.setProcessEnvironment(m_env);
        second.start(OSM_APP_PATH, {"-show", h() + "/import?type=A3",
                                    "zep://?client_id=PAGESECRET&zep_url=http%3A%2F%2F127.0.0.1%3A9"});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("Conexão finalizada"), 10000);

        // One snapshot serves all position checks. indexOf() gives -1 for a missing text, so
        // handledAt > raisedAt >= 0 also proves that both texts are present.
        const QString log = logText();
        const int raisedAt = log.indexOf("Received message, bringing window to foreground...");
        const int handledAt = log.indexOf("Received message from instance: ");
        QVERIFY(raisedAt >= 0);
        QVERIFY(handledAt > raisedAt);
        QVERIFY(log.contains("Message Text:  4"));
        QVERIFY(log.indexOf("Start createSocket: ", handledAt) > handledAt);
        QVERIFY(!log.contains("PAGESECRET"));

        // No exit variable is set for this process, so it has to be asked to end. If a check above
        // fails, the QProcess destructor kills it.
        primary.terminate();
        QVERIFY(primary.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(StartLinksTest)
#include "tst_startlinks.moc"
