// The real application loads its certificate lists at start and shuts down
// cleanly with the history and certificate models in place.
#include "apphome.h"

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
    AppHome m_home;

private slots:
    void loadsTheListsOnce()
    {
        QVERIFY(m_home.seed({{"host", "http://127.0.0.1:9"}, {"log_debug", "true"}},
                            {"INSERT INTO signature (file_type, sign_date, company, details) VALUES ('ZEP', "
                             "'01/02/2026 09:00:00', 'c:/contrato_sig.p7s', 'Assinado por: X')"}));
        QProcessEnvironment env = m_home.environment();
        env.insert("OSMIRANDEL_EXIT_WHEN_READY", "1");
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(OSM_APP_PATH, QStringList());
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        const QString log = m_home.logText();
        QCOMPARE(log.count("Loading certificates from database"), 2);
        QVERIFY(log.indexOf("Loading certificates from database") < log.indexOf("Starting app..."));
        // The history is read once, while its model is built.
        QCOMPARE(log.count("signaturelist Lenth: "), 1);
        QVERIFY(log.contains("signaturelist Lenth:  1"));
    }
};

QTEST_GUILESS_MAIN(StartupModelsTest)
#include "tst_startupmodels.moc"
