#include "dao/database.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// The real application, as two processes of one user.
class AppInstanceTest : public QObject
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

    void setSetting(const QString &key, const QString &value)
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "direct");
            db.setDatabaseName(m_home.path() + "/signer-zep.db");
            QVERIFY(db.open());
            QSqlQuery del(db);
            del.prepare("DELETE FROM configuration WHERE configuration_name = ?");
            del.addBindValue(key);
            QVERIFY(del.exec());
            QSqlQuery ins(db);
            ins.prepare("INSERT INTO configuration VALUES (?, ?)");
            ins.addBindValue(key);
            ins.addBindValue(value);
            QVERIFY(ins.exec());
        }
        QSqlDatabase::removeDatabase("direct");
    }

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
        // The service address stays on loopback: the application asks for
        // notifications as soon as it runs.
        qputenv("SIGNER_ZEP_HOME", m_home.path().toUtf8());
        {
            QSqlDatabase handle;
            Database(handle).openDatabase();
            handle.close();
        }
        QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
        setSetting("host", "http://127.0.0.1:9");
    }

    void startsAndLogsItsSystemInformation()
    {
        QProcess first;
        QProcessEnvironment env = m_env;
        env.insert("OSMIRANDEL_EXIT_WHEN_READY", "1");
        first.setProcessEnvironment(env);
        first.start(OSM_APP_PATH, QStringList());
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);
        const QString log = logText();
        QVERIFY(log.contains("Database already exists. Opening it now."));
        QVERIFY(log.contains("--------- Informações do sistema ---------"));
        QVERIFY(log.contains("Starting app..."));
    }

    void secondStartHandsOverItsCommandLine()
    {
        setSetting("log_debug", "true");
        QProcess primary;
        primary.setProcessEnvironment(m_env);
        primary.start(OSM_APP_PATH, QStringList());
        QVERIFY(primary.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("Starting app...") >= 2, 30000);

        QProcess second;
        second.setProcessEnvironment(m_env);
        const QString link = "zep://exemplo/?state=çã";
        second.start(OSM_APP_PATH, {"-show", link});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("Received message, bringing window to foreground..."), 10000);
        const QString log = logText();
        QVERIFY(log.contains("Primary instance PID:  " + QString::number(primary.processId())));
        QVERIFY(log.contains("AllowSetForegroundWindow:  1"));
        // The second start never opens the database.
        QCOMPARE(log.count("Database Path: "), 2);

        primary.terminate();
        QVERIFY(primary.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(AppInstanceTest)
#include "tst_appinstance.moc"
