#include "core/startup.h"
#include "dao/database.h"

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
    QTemporaryDir m_home;
    QProcessEnvironment m_env;

    QString logText() const
    {
        QString all;
        for (const QFileInfo &info : QDir(m_home.path() + "/logs").entryInfoList({"*.log"}, QDir::Files)) {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            all += QString::fromUtf8(file.readAll());
        }
        return all;
    }

    void clearLogs()
    {
        for (const QFileInfo &info : QDir(m_home.path() + "/logs").entryInfoList({"*.log"}, QDir::Files))
            QFile::remove(info.filePath());
    }

    static QString h() { return QStringLiteral("zep://") + linkHost(); }

private slots:
    void initTestCase()
    {
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("SIGNER_ZEP_HOME", m_home.path());
        m_env.insert("XDG_DATA_HOME", m_home.path() + "/xdg");
        m_env.insert("XDG_RUNTIME_DIR", m_home.path() + "/run");
        QDir().mkpath(m_home.path() + "/run");
        QFile::setPermissions(m_home.path() + "/run",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("SIGNER_ZEP_HOME", m_home.path().toUtf8());
        {
            QSqlDatabase handle;
            Database(handle).openDatabase();
            QSqlQuery query(handle);
            QVERIFY(query.exec("DELETE FROM configuration WHERE configuration_name = 'host'"));
            QVERIFY(query.exec("INSERT INTO configuration VALUES ('host', 'http://127.0.0.1:9')"));
            // The raiser's line is a debug line.
            QVERIFY(query.exec("DELETE FROM configuration WHERE configuration_name = 'log_debug'"));
            QVERIFY(query.exec("INSERT INTO configuration VALUES ('log_debug', 'true')"));
            handle.close();
        }
        QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    }

    void init() { clearLogs(); }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("connection");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("raised");
        const QString link = "zep://?client_id=PAGESECRET&code_challenge=CHALLENGESECRET&zep_url=http%3A%2F%2F127.0.0.1%3A9";
        QTest::newRow("nothing") << QStringList() << false << false << true;
        QTest::newRow("show only") << QStringList{"-show"} << false << false << true;
        QTest::newRow("connection link") << QStringList{link} << true << false << false;
        QTest::newRow("connection link and show") << QStringList{"-show", link} << true << false << false;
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
        QCOMPARE(app.exitCode(), 0);
        const QString log = logText();
        QVERIFY(log.contains("Starting app..."));
        QCOMPARE(log.contains("Url selected. Signature flow starting... "), connection || upload);
        QCOMPARE(log.contains("Start createSocket: "), connection || upload);
        QCOMPARE(log.contains("Inciando requestUrl"), connection);
        QCOMPARE(log.contains("token: lastDays: 1"), upload);
        QCOMPARE(log.contains("setActiveWindow: "), raised);
        for (const char *secret : {"PAGESECRET", "CHALLENGESECRET", "UPLOADSECRET"})
            QVERIFY2(!log.contains(secret), secret);
    }

    void secondStartHandsItsLinksOver()
    {
        QProcess primary;
        primary.setProcessEnvironment(m_env);
        primary.start(OSM_APP_PATH, QStringList());
        QVERIFY(primary.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("Starting app..."), 30000);

        QProcess second;
        second.setProcessEnvironment(m_env);
        second.start(OSM_APP_PATH, {"-show", h() + "/import?type=A3",
                                    "zep://?client_id=PAGESECRET&zep_url=http%3A%2F%2F127.0.0.1%3A9"});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("Conexão finalizada"), 10000);

        const QString log = logText();
        const int raisedAt = log.indexOf("Received message, bringing window to foreground...");
        const int handledAt = log.indexOf("Received message from instance: ");
        QVERIFY(raisedAt >= 0);
        QVERIFY(handledAt > raisedAt);
        QVERIFY(log.contains("Message Text:  4"));
        QVERIFY(log.indexOf("Start createSocket: ", handledAt) > handledAt);
        QVERIFY(!log.contains("PAGESECRET"));

        primary.terminate();
        QVERIFY(primary.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(StartLinksTest)
#include "tst_startlinks.moc"
