// The real application, started from an installation folder with blanks in
// its path, checks for updates at start-up with the maintenance tool beside
// it, whatever its working directory.
#include "apphome.h"
#include "maintenancetool.h"

#include <QProcess>
#include <QTest>

class StartupUpdaterTest : public QObject
{
    Q_OBJECT

private slots:
    void checksAtStartUp_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("updates");
        QTest::newRow("automatic") << "Automatic" << true;
        QTest::newRow("disabled") << "Disabled" << false;
    }

    void checksAtStartUp()
    {
        QFETCH(QString, option);
        QFETCH(bool, updates);

        ScriptedMaintenanceTool tool;
        tool.setOutput(ScriptedMaintenanceTool::updateListed());
        QVERIFY(tool.place(QStringLiteral(OSM_APP_PATH), QStringLiteral("Osmirandel")));
        AppHome home;
        QVERIFY(home.seed({{"host", "http://127.0.0.1:9"}, {"log_debug", "true"}, {"update_option", option}}));
        QProcessEnvironment env = home.environment();
        env.insert("OSMIRANDEL_EXIT_WHEN_READY", "1");
        QProcess app;
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(home.path());
        app.start(tool.folder() + QStringLiteral("/Osmirandel"), QStringList());
        QVERIFY(app.waitForFinished(60000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        const QString log = home.logText();
        QVERIFY(log.contains("Checking for updates..."));
        QVERIFY(log.indexOf("Checking for updates...") < log.indexOf("Update Option:  \"" + option + "\""));
        QVERIFY(log.indexOf("Update Option: ") < log.indexOf("Starting app..."));
        // The check, then the silent update; nothing with updates disabled.
        QVERIFY(tool.waitForCalls(updates ? 2 : 0));
        if (updates) {
            QVERIFY(tool.isCheck(tool.calls().first()));
            QVERIFY(tool.isUpdate(tool.calls().last(), QStringLiteral("silentUpdate.qs")));
        }
    }
};

QTEST_GUILESS_MAIN(StartupUpdaterTest)
#include "tst_startupupdater.moc"
