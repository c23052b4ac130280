// The real application loads its certificate lists at start and shuts down
// cleanly with the history and certificate models in place.
#include "dao/database.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

class StartupModelsTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;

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

private slots:
    void loadsTheListsOnce()
    {
        qputenv("SIGNER_ZEP_HOME", m_home.path().toUtf8());
        {
            QSqlDatabase handle;
            Database(handle).openDatabase();
            QSqlQuery(QStringLiteral("DELETE FROM configuration WHERE configuration_name = 'host'"));
            QSqlQuery(QStringLiteral("INSERT INTO configuration VALUES ('host', 'http://127.0.0.1:9')"));
            QSqlQuery(QStringLiteral("DELETE FROM configuration WHERE configuration_name = 'log_debug'"));
            QSqlQuery(QStringLiteral("INSERT INTO configuration VALUES ('log_debug', 'true')"));
            QSqlQuery(QStringLiteral("INSERT INTO signature (file_type, sign_date, company, details) "
                                     "VALUES ('ZEP', '01/02/2026 09:00:00', 'c:/contrato_sig.p7s', 'Assinado por: X')"));
            handle.close();
        }
        QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SIGNER_ZEP_HOME", m_home.path());
        env.insert("XDG_DATA_HOME", m_home.path() + "/xdg");
        env.insert("XDG_RUNTIME_DIR", m_home.path() + "/run");
        env.insert("OSMIRANDEL_PLATFORM_ROOT", m_home.path() + "/platform");
        env.insert("PCSCLITE_CSOCK_NAME", m_home.path() + "/no-pcscd.sock");
        env.insert("OSMIRANDEL_EXIT_WHEN_READY", "1");
        QDir().mkpath(m_home.path() + "/run");
        QFile::setPermissions(m_home.path() + "/run",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(OSM_APP_PATH, QStringList());
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        const QString log = logText();
        QCOMPARE(log.count("Loading certificates from database"), 2);
        QVERIFY(log.indexOf("Loading certificates from database") < log.indexOf("Starting app..."));
        // The history is read once, while its model is built.
        QCOMPARE(log.count("signaturelist Lenth: "), 1);
        QVERIFY(log.contains("signaturelist Lenth:  1"));
    }
};

QTEST_GUILESS_MAIN(StartupModelsTest)
#include "tst_startupmodels.moc"
