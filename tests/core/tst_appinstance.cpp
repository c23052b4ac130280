/*
 * Runs the built application as separate processes and judges it from outside, by exit codes, log
 * text and the database it leaves. Most cases share one home and one environment, so the log grows
 * from case to case; where a line may already be there, a case counts it before and after instead
 * of just searching for it. Short runs go through startUntilReady(). The hand-over cases keep a
 * primary running, wait until its log shows that it is up, start a second process against it, and
 * end the primary before they return, so that the next case finds the instance free.
 */
#include "apphome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// The real application, as two processes of one user.
class AppInstanceTest : public QObject
{
    Q_OBJECT
    AppHome m_home;
    // Filled in initTestCase(). Cases that need other values change a copy, so the shared home
    // stays the same for the rest.
    QProcessEnvironment m_env;

    QString logText() const { return m_home.logText(); }

    // One start that ends as soon as it is ready; its exit code.
    int startUntilReady(QProcessEnvironment env) const
    {
        QProcess app;
        // env is a copy, so this variable does not get into m_env, whose primaries have to keep
        // running.
        env.insert("OSMIRANDEL_EXIT_WHEN_READY", "1");
        app.setProcessEnvironment(env);
        app.start(OSM_APP_PATH, QStringList());
        // -1 stands for a start that has not ended within 30 seconds; it can't be mistaken for the
        // expected 0.
        return app.waitForFinished(30000) ? app.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        m_env = m_home.environment();
        // The service address stays on loopback: the application asks for
        // notifications as soon as it runs.
        QVERIFY(m_home.seed({{"host", "http://127.0.0.1:9"}}));
    }

    void startsAndLogsItsSystemInformation()
    {
        // initTestCase() has already seeded this home, which is why the log must speak of an
        // existing database and not of a new one.
        QCOMPARE(startUntilReady(m_env), 0);
        const QString log = logText();
        QVERIFY(log.contains("Database already exists. Opening it now."));
        QVERIFY(log.contains("--------- Informações do sistema ---------"));
        QVERIFY(log.contains("Starting app..."));
    }

    // The very first start, in a home that does not exist yet, keeps its
    // log from the first line on.
    void firstStartInAHomeToBeMade()
    {
        QTemporaryDir parent;
        // Only the parent folder exists. The application has to make the home itself, along with
        // the database and the log folder in it.
        const QString home = parent.path() + QStringLiteral("/casa");
        QProcessEnvironment env = m_env;
        env.insert("SIGNER_ZEP_HOME", home);
        QCOMPARE(startUntilReady(env), 0);
        QVERIFY(QFileInfo(home + QStringLiteral("/signer-zep.db")).isFile());
        const QStringList logs = QDir(home + QStringLiteral("/logs")).entryList({QStringLiteral("*.log")}, QDir::Files);
        // Exactly one log file: the lines checked below, from the database path to the start
        // message, must all be in it.
        QCOMPARE(logs.size(), 1);
        QFile file(home + QStringLiteral("/logs/") + logs.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        QVERIFY(log.contains("Database Path: "));
        QVERIFY(log.contains("Creating new database"));
        QVERIFY(log.contains("Starting app..."));
        // Only the read and write bits for others are looked at, and none may be left. A home with
        // mode 0755 would fail here by its read bit, one with 0700 passes.
        QCOMPARE(QFile::permissions(home) & (QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
    }

    // The links of connections that ended with the last run go at start;
    // the settings, and a link whose connection row is there, stay.
    void linksOfEndedConnectionsGoAtStart()
    {
        // Both links are seeded alike, but only codigo-vivo gets a connection row. That row alone
        // decides which of the two survives the start.
        QVERIFY(m_home.seed({{"codigo-orfao", "zep://conexao?a=1"}, {"codigo-vivo", "zep://conexao?b=2"}},
                            {"INSERT INTO connection VALUES ('2026-01-01T00:00:00Z', '2099-01-01T00:00:00Z', "
                             "'codigo-vivo', '')"}));
        QCOMPARE(startUntilReady(m_env), 0);
        QStringList names;
        {
            QSqlDatabase check = QSqlDatabase::addDatabase("QSQLITE", "check");
            check.setDatabaseName(m_home.path() + "/signer-zep.db");
            QVERIFY(check.open());
            QSqlQuery query("SELECT configuration_name FROM configuration", check);
            while (query.next())
                names << query.value(0).toString();
        }
        // A connection may only be removed once no QSqlDatabase or QSqlQuery uses it any more; the
        // block above ends both before this call.
        QSqlDatabase::removeDatabase("check");
        QVERIFY(!names.contains("codigo-orfao"));
        QVERIFY(names.contains("codigo-vivo"));
        QVERIFY(names.contains("host"));
        QVERIFY(names.contains("signature_folder"));
    }

    void secondStartHandsOverItsCommandLine()
    {
        QVERIFY(m_home.seed({{"log_debug", "true"}}));
        // Earlier cases have written the same lines to this log, so only a rise above these counts
        // speaks for the processes started here.
        const int startsBefore = logText().count("Starting app...");
        const int opensBefore = logText().count("Database Path: ");
        QProcess primary;
        primary.setProcessEnvironment(m_env);
        primary.start(OSM_APP_PATH, QStringList());
        QVERIFY(primary.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("Starting app...") > startsBefore, 30000);

        QProcess second;
        second.setProcessEnvironment(m_env);
        const QString link = "zep://exemplo/?state=çã";
        second.start(OSM_APP_PATH, {"-show", link});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second process may be gone before the primary has dealt with its message, so the log
        // is polled for up to ten seconds instead of being read once.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("Received message, bringing window to foreground..."), 10000);
        const QString log = logText();
        // The PID logged has to be that of the process started above, which shows that the second
        // start found this primary and no other.
        QVERIFY(log.contains("Primary instance PID:  " + QString::number(primary.processId())));
        QVERIFY(log.contains("AllowSetForegroundWindow:  1"));
        // The second start never opens the database.
        QCOMPARE(log.count("Database Path: "), opensBefore + 1);

        // Waiting for the end matters as much as asking for it: a primary still shutting down
        // could take the next case's start for a second one.
        primary.terminate();
        QVERIFY(primary.waitForFinished(10000));
    }

    // A launcher (a browser, a desktop's link handler) may close the pipes of
    // the start it made: the start still hands its link over.
    void secondStartWhoseOutputNobodyReads()
    {
        QVERIFY(m_home.seed({{"log_debug", "true"}}));
        const int startsBefore = logText().count("Starting app...");
        QProcess primary;
        primary.setProcessEnvironment(m_env);
        primary.start(OSM_APP_PATH, QStringList());
        QVERIFY(primary.waitForStarted());
        // This start's own line: the log keeps the earlier starts' too, and the
        // second start must not come before this one holds the instance.
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("Starting app...") > startsBefore, 30000);
        // The case before this one can have left the same message in the log, so only a higher
        // count proves this hand-over.
        const int before = logText().count("Received message, bringing window to foreground...");

        QProcess launcher;
        launcher.setProcessEnvironment(m_env);
        // The script closes the read end of a pipe and gives the application the write end as both
        // outputs, so writing there raises SIGPIPE or fails. If the signal ended the application,
        // subprocess.call would return -13, and -13 & 0xff is 243: the launcher's exit code would
        // show it.
        launcher.start("/usr/bin/python3", {"-c",
                                            "import os, subprocess, sys\n"
                                            "r, w = os.pipe()\n"
                                            "os.close(r)\n"
                                            "sys.exit(subprocess.call(sys.argv[1:], stdout=w, stderr=w) & 0xff)",
                                            OSM_APP_PATH, "-show", "zep://exemplo/?state=x"});
        QVERIFY(launcher.waitForFinished(15000));
        QCOMPARE(launcher.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("Received message, bringing window to foreground...") > before, 10000);

        primary.terminate();
        QVERIFY(primary.waitForFinished(10000));
    }

    // Another user's start never reaches this user's running instance: it
    // runs as a primary of its own.
    void anotherUsersStartDoesNotReachIt_data()
    {
        QTest::addColumn<bool>("sameRuntimeDir");
        QTest::newRow("its own runtime folder") << false;
        QTest::newRow("pointed at this user's runtime folder") << true;
    }

    void anotherUsersStartDoesNotReachIt()
    {
        QFETCH(bool, sameRuntimeDir);
        // Only root may switch a process to another user id, so elsewhere the case is skipped and
        // does not fail.
        if (geteuid() != 0)
            QSKIP("needs root to start the application as another user");
        QTemporaryDir shared(QDir::tempPath() + "/osm-otheruser-XXXXXX");
        QVERIFY(shared.isValid());
        const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther;
        // QTemporaryDir makes its folder for the owner alone, so the other user could not even
        // reach the copy of the application. The set named open is 0755; with both write bits
        // added the folder becomes 0777.
        QFile::setPermissions(shared.path(), open | QFileDevice::WriteOther | QFileDevice::WriteGroup);
        const QString app = shared.path() + "/Osmirandel";
        QVERIFY(QFile::copy(OSM_APP_PATH, app));
        QFile::setPermissions(app, open);
        const QString otherHome = shared.path() + "/home";
        QVERIFY(QDir().mkpath(otherHome));
        // The other user neither owns this folder nor is in its group, so the write bit for others
        // is what lets it create its database and logs here.
        QFile::setPermissions(otherHome, open | QFileDevice::WriteOther);

        QProcess primary;
        primary.setProcessEnvironment(m_env);
        primary.start(OSM_APP_PATH, QStringList());
        QVERIFY(primary.waitForStarted());
        const int started = logText().count("Starting app...");
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("Starting app...") > started, 30000);
        const int received = logText().count("Received message");

        // Starts empty instead of from m_env, so none of this user's folders reach the other
        // process unless they are put in below.
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("HOME", otherHome);
        env.insert("SIGNER_ZEP_HOME", otherHome);
        env.insert("XDG_DATA_HOME", otherHome + "/xdg");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_QUICK_BACKEND", "software");
        env.insert("OSMIRANDEL_EXIT_WHEN_READY", "1");
        // The harder row: the other user looks in the very runtime folder the primary uses and
        // must still not get through to it.
        if (sameRuntimeDir)
            env.insert("XDG_RUNTIME_DIR", m_home.runDir());
        QProcess other;
        other.setProcessEnvironment(env);
        // 65534 is a user and group id other than root's, and the extra groups are dropped as
        // well. setpriv replaces itself with the application, so the exit code checked below is
        // the application's own.
        other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", app, "-show"});
        QVERIFY(other.waitForFinished(30000));
        QCOMPARE(other.exitCode(), 0);

        QFile otherLog(otherHome + "/logs/"
                       + QStringLiteral("logFile.%1.log").arg(QDate::currentDate().toString("yyyy-MM-dd")));
        QVERIFY(otherLog.open(QIODevice::ReadOnly));
        const QString otherText = QString::fromUtf8(otherLog.readAll());
        QVERIFY2(otherText.contains("Starting app..."), "the other user's start ran as its own primary");
        // A start that finds a primary logs its PID, as secondStartHandsOverItsCommandLine()
        // checks; here that line must be missing.
        QVERIFY(!otherText.contains("Primary instance PID:"));
        // A fixed wait on purpose: no message of the other user may reach
        // the primary meanwhile.
        QTest::qWait(300);
        QCOMPARE(logText().count("Received message"), received);

        primary.terminate();
        QVERIFY(primary.waitForFinished(10000));
    }
};

// A main without GUI is enough: the test itself only handles processes, files and SQL, and the
// windows belong to the processes it starts.
QTEST_GUILESS_MAIN(AppInstanceTest)
#include "tst_appinstance.moc"
