// The updater drives the installation's maintenance tool. A scripted tool in a
// temporary installation folder (with blanks in its path) records how it was
// started; the popups are answered by the test.
#include "app/apphooks.h"
#include "logcapture.h"
#include "maintenancetool.h"
#include "popuphelper.h"
#include "recordingutils.h"
#include "testhome.h"

#include "core/config.h"
#include "ui/updater.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QQuickView>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The tests compare with the very texts the scripted tool prints, so a change in the helper
// reaches both sides at once.
const QString kNothingPending = ScriptedMaintenanceTool::nothingPending();
const QString kUpdateListed = ScriptedMaintenanceTool::updateListed();
// These two are the updater's own messages, written out a second time; rewording them there makes
// the popup tests fail until they are changed here too.
const QString kConfirmation = QStringLiteral("Há uma versão mais recente disponível, deseja atualizar agora?");
const QString kNothingToUpdate = QStringLiteral("Não há atualizações disponíveis.");

// A file that can't be opened gives an empty list, so a caller can poll before the file exists.
// Empty parts are dropped: "a\nb\n" counts as two lines, not three.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                          : QStringList();
}

} // namespace

// The tests build an Updater on the folder of a scripted tool and read from the tool's recorded
// calls what was really run. Configuration and captured log are shared by the whole process, so
// init empties the log and the tests of the update option set it themselves.
class UpdaterTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_database;

    static void setUpdateOption(const QString &option)
    {
        // A failed QVERIFY returns from this helper only: the test is marked as failed, but its
        // caller carries on.
        QVERIFY(Config::setValue(QStringLiteral("update_option"), option));
    }

private slots:
    void initTestCase()
    {
        LogCapture::install();
        TestHome::open(m_database);
    }

    // Runs before each data row as well; without it a log line left by an earlier row would
    // satisfy a later check.
    void init() { LogCapture::clear(); }

    void checkReadsTheToolsOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("failure"); // "", "missing" or "crash"
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("logLine");

        // With nothing pending, the details are a fixed text of the updater and not the tool's
        // output; with an update listed, they are that output unchanged.
        QTest::newRow("nothing pending") << kNothingPending << "" << false << "No updates available"
                                         << "Não tem updates";
        QTest::newRow("the sentence among other lines")
            << "[0] Warning: no proxy\nThere are currently no updates available.\n[12] Done\n"
            << "" << false << "No updates available"
            << "Não tem updates";
        QTest::newRow("an update listed") << kUpdateListed << "" << true << kUpdateListed << "Tem updates";
        // The tool is still set up to list an update in both failure rows, so a false answer must
        // come from the failure and not from the output.
        QTest::newRow("tool missing") << kUpdateListed << "missing" << false << ""
                                      << "Error checking for updates: ";
        QTest::newRow("tool killed") << kUpdateListed << "crash" << false << ""
                                     << "Error checking for updates: ";
    }

    void checkReadsTheToolsOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, failure);
        QFETCH(bool, pending);
        QFETCH(QString, details);
        QFETCH(QString, logLine);

        ScriptedMaintenanceTool tool;
        tool.setOutput(output);
        if (failure == QLatin1String("missing"))
            tool.remove();
        else if (failure == QLatin1String("crash"))
            tool.setCrashing();

        Updater updater(tool.folder());
        QString answer;
        // The call also fills the answer, so it has to stand before the comparison of the details.
        QCOMPARE(updater.checkUpdates(answer), pending);
        QCOMPARE(answer, details);
        QVERIFY(LogCapture::contains(logLine));

        const auto calls = tool.calls();
        // A tool that gets killed has still been started and counts as one call; a missing one
        // leaves no record.
        QCOMPARE(calls.size(), failure == QLatin1String("missing") ? 0 : 1);
        if (!calls.isEmpty())
            QVERIFY(tool.isCheck(calls.first()));
    }

    // Neither a tool on PATH nor one in the current directory stands in for
    // the installation's own.
    void toolComesFromTheInstallationFolderOnly_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed tool") << true;
        QTest::newRow("no installed tool") << false;
    }

    void toolComesFromTheInstallationFolderOnly()
    {
        QFETCH(bool, installed);
        ScriptedMaintenanceTool tool;
        tool.setOutput(kUpdateListed);
        if (!installed)
            tool.remove();
        // The decoy would report an update as well, so in the row without an installed tool a true
        // answer could only come from it.
        ScriptedMaintenanceTool decoy;
        decoy.setOutput(kUpdateListed);

        const QByteArray path = qgetenv("PATH");
        const QString current = QDir::currentPath();
        // The decoy's folder goes to the front of PATH and, in the next line, becomes the current
        // directory, which covers both ways of finding a tool by its bare name.
        qputenv("PATH", QFile::encodeName(decoy.folder()) + ':' + path);
        QDir::setCurrent(decoy.folder());
        Updater updater(tool.folder());
        QString details;
        const bool pending = updater.checkUpdates(details);
        // PATH and the directory are put back before the first comparison, because a failing one
        // returns at once and would leave both changed for the tests that follow.
        QDir::setCurrent(current);
        qputenv("PATH", path);

        QCOMPARE(pending, installed);
        QVERIFY(decoy.calls().isEmpty());
        QCOMPARE(tool.calls().size(), installed ? 1 : 0);
    }

    void startupFollowsTheUpdateOption_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("checks");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<QString>("script"); // the update started at once, if any

        // An update is listed here too, so it is the option alone that keeps the tool from being
        // started.
        QTest::newRow("disabled") << "Disabled" << kUpdateListed << false << false << "";
        QTest::newRow("confirmation") << "Confirmation" << kUpdateListed << true << true << "";
        QTest::newRow("confirmation, nothing pending") << "Confirmation" << kNothingPending << true << false << "";
        QTest::newRow("automatic") << "Automatic" << kUpdateListed << true << false << "silentUpdate.qs";
        QTest::newRow("automatic, nothing pending") << "Automatic" << kNothingPending << true << false << "";
        // This row and the two after it expect the automatic behaviour for an empty value, another
        // letter case and an unknown word.
        QTest::newRow("empty") << "" << kUpdateListed << true << false << "silentUpdate.qs";
        QTest::newRow("other letter case") << "automatic" << kUpdateListed << true << false << "silentUpdate.qs";
        QTest::newRow("unknown") << "Semanal" << kUpdateListed << true << false << "silentUpdate.qs";
    }

    void startupFollowsTheUpdateOption()
    {
        QFETCH(QString, option);
        QFETCH(QString, output);
        QFETCH(bool, checks);
        QFETCH(bool, asks);
        QFETCH(QString, script);

        // Takes the place of the real popup windows: requests are recorded with their texts and
        // receiver, and the test can answer them.
        RecordingUtils popups;
        ScriptedMaintenanceTool tool;
        tool.setOutput(output);
        setUpdateOption(option);
        Updater updater(tool.folder());
        updater.checkOnStartup();

        QVERIFY(LogCapture::contains(QStringLiteral("Update Option: ")));
        QCOMPARE(popups.open().size(), asks ? 1 : 0);
        if (asks) {
            const RecordingUtils::Popup popup = popups.open().first();
            QCOMPARE(popup.kind, QStringLiteral("warning"));
            QCOMPARE(popup.message, kConfirmation);
            QCOMPARE(popup.title, QStringLiteral("Confirmação"));
            QVERIFY(!popup.error);
            // The popup's answer must go to this very updater, or accepting would start nothing.
            QCOMPARE(popup.receiver.data(), &updater);
        }

        const bool updates = !script.isEmpty();
        // The timer runs only after an update was started; a check or a question alone leaves it
        // still.
        QCOMPARE(updater.verifyTimer().isActive(), updates);
        // The update runs as a process of its own, so its record may come a little later. Expected
        // are 2 calls for an automatic update, 1 for a check alone and 0 when disabled.
        QVERIFY(tool.waitForCalls((checks ? 1 : 0) + (updates ? 1 : 0)));
        const auto calls = tool.calls();
        // With updates disabled the list is empty, and first() must not be called on it.
        if (checks)
            QVERIFY(tool.isCheck(calls.first()));
        if (updates) {
            QVERIFY(tool.isUpdate(calls.last(), script));
            // 600000 milliseconds are ten minutes.
            QCOMPARE(updater.verifyTimer().interval(), 600000);
            QVERIFY(updater.verifyTimer().isSingleShot());
        }
    }

    // The start-up's confirmation: accepting starts the interactive update,
    // cancelling only closes the popup.
    void confirmationAnswers_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("cancelled") << false;
    }

    void confirmationAnswers()
    {
        QFETCH(bool, accept);
        RecordingUtils popups;
        ScriptedMaintenanceTool tool;
        tool.setOutput(kUpdateListed);
        setUpdateOption(QStringLiteral("Confirmation"));
        Updater updater(tool.folder());
        updater.checkOnStartup();
        QVERIFY(accept ? popups.confirm() : popups.reject());

        QCOMPARE(updater.verifyTimer().isActive(), accept);
        // The start-up check is the first call in both rows; accepting adds the update as the
        // second.
        QVERIFY(tool.waitForCalls(accept ? 2 : 1));
        if (accept)
            QVERIFY(tool.isUpdate(tool.calls().last(), QStringLiteral("chooseUpdate.qs")));
    }

    // "Verificar agora" through the real popup windows.
    void updateNowTellsTheUser_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("button"); // pressed on the window
        QTest::addColumn<QString>("script"); // the update that follows, if any

        QTest::newRow("update accepted") << kUpdateListed << true << "acceptButton"
                                         << "chooseUpdate.qs";
        QTest::newRow("update cancelled") << kUpdateListed << true << "rejectButton"
                                          << "";
        QTest::newRow("nothing to update") << kNothingPending << true << "acceptButton"
                                           << "";
        QTest::newRow("tool missing") << kUpdateListed << false << "acceptButton"
                                      << "";
    }

    void updateNowTellsTheUser()
    {
        QFETCH(QString, output);
        QFETCH(bool, installed);
        QFETCH(QString, button);
        QFETCH(QString, script);

        installPopupBridge();
        ScriptedMaintenanceTool tool;
        tool.setOutput(output);
        if (!installed)
            tool.remove();
        Updater updater(tool.folder());
        // Called by name through the meta-object, as a signal would reach it; the answer is false
        // if there is no such method.
        QVERIFY(QMetaObject::invokeMethod(&updater, "updateNow"));

        // The output alone doesn't decide: without an installed tool nothing can be read from it,
        // and the user is told that there is nothing to update.
        const bool pending = installed && output == kUpdateListed;
        QQuickView *view = PopupHelper::waitForPopup(QStringLiteral("Warning.qml"));
        QVERIFY(view);
        QCOMPARE(PopupHelper::text(view, QStringLiteral("titleText")),
                 pending ? QStringLiteral("Confirmação") : QStringLiteral("Atualização"));
        // The body is searched and not compared whole, so other text around the message does no
        // harm.
        QVERIFY(
            PopupHelper::text(view, QStringLiteral("bodyText")).contains(pending ? kConfirmation : kNothingToUpdate));
        QCOMPARE(PopupHelper::text(view, QStringLiteral("acceptButton")), QStringLiteral("Ok"));
        QCOMPARE(PopupHelper::isVisible(view, QStringLiteral("rejectButton")), pending);
        if (pending)
            QCOMPARE(PopupHelper::text(view, QStringLiteral("rejectButton")), QStringLiteral("Cancelar"));

        // Turns null once the window is deleted; after the click, the plain pointer may no longer
        // be valid and is not used again.
        QPointer<QQuickView> guard(view);
        QVERIFY(PopupHelper::click(view, button));
        // Gives the event loop time to carry out the closing, so that the next line can expect the
        // window to be gone.
        PopupHelper::settle();
        QVERIFY(guard.isNull());
        // Takes the bridge away again, so that later tests don't open real windows through it.
        Utils::install(nullptr);

        const bool updates = !script.isEmpty();
        QCOMPARE(updater.verifyTimer().isActive(), updates);
        QVERIFY(tool.waitForCalls((installed ? 1 : 0) + (updates ? 1 : 0)));
        if (updates)
            QVERIFY(tool.isUpdate(tool.calls().last(), script));
    }

    // Ten minutes after an update (the timer's slot driven at once): a
    // pending update means it failed and the application runs on; otherwise
    // the event loop ends and a restart of this program is due.
    void checkAfterAnUpdate_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("restarts");

        QTest::newRow("still pending") << kUpdateListed << true << false;
        QTest::newRow("nothing pending") << kNothingPending << true << true;
        // A check that can't run finds no pending update, so it is treated like a successful
        // update and leads to a restart.
        QTest::newRow("check cannot run") << kNothingPending << false << true;
    }

    void checkAfterAnUpdate()
    {
        QFETCH(QString, output);
        QFETCH(bool, installed);
        QFETCH(bool, restarts);

        ScriptedMaintenanceTool tool;
        tool.setOutput(output);
        if (!installed)
            tool.remove();
        Updater updater(tool.folder());

        // The loop ends with 0 when the updater quits it, else with 7 soon after.
        QTimer runOn;
        runOn.setSingleShot(true);
        connect(&runOn, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        // Runs as soon as the loop below has started; a request to quit made before exec() would
        // have no effect.
        QTimer::singleShot(0, &updater, [&] {
            updater.verifyUpdateSuccess();
            // Started after the verification, so the 300 milliseconds don't include the time that
            // call takes. When the updater has already quit the loop, the timer never fires and
            // goes away with this function.
            runOn.start(300);
        });
        const int loopResult = QCoreApplication::exec();

        QCOMPARE(loopResult, restarts ? 0 : 7);
        // Expected in each row, whatever the outcome; the two lines after it tell failure and
        // restart apart.
        QVERIFY(LogCapture::contains(QStringLiteral("Update success")));
        QCOMPARE(LogCapture::contains(QStringLiteral("Update failed")), !restarts);
        QCOMPARE(LogCapture::contains(QStringLiteral("Restarting after update")), restarts);
        // An empty path means that no restart is due.
        QCOMPARE(updater.restartProgram(), restarts ? QCoreApplication::applicationFilePath() : QString());
        QCOMPARE(tool.calls().size(), installed ? 1 : 0);
    }

    // A real restart: the probe, placed in a folder with blanks, finds no
    // update pending, shuts down and starts anew; the new process is the
    // primary instance and runs from the same path.
    void restartFromAFolderWithBlanks()
    {
        ScriptedMaintenanceTool tool;
        // With nothing pending, the probe takes the update as done and goes on to restart.
        tool.setOutput(kNothingPending);
        const QString probe = tool.folder() + QStringLiteral("/restart probe");
        QVERIFY(tool.place(QStringLiteral(OSM_RESTART_PROBE), QStringLiteral("restart probe")));
        QTemporaryDir run;
        // A runtime directory is expected to belong to its user alone, with access for nobody
        // else.
        QVERIFY(QFile::setPermissions(run.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString record = run.path() + QStringLiteral("/starts.txt");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A private runtime directory keeps the probe apart from other instances running in the
        // user's session.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run.path());
        env.insert(QStringLiteral("OSM_RESTART_RECORD"), record);
        QProcess first;
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(run.path());
        first.start(probe, QStringList());
        QVERIFY(first.waitForStarted());
        // Read while the process runs, since QProcess answers 0 once it has finished.
        const QString firstPid = QString::number(first.processId());
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);

        // The second process is not a child of this test, so it can't be waited for directly; its
        // line in the record is the sign that it started.
        QTRY_COMPARE_WITH_TIMEOUT(fileLines(record).size(), 2, 15000);
        const QStringList starts = fileLines(record);
        // A record line holds the role, the process number and the program path, separated by
        // blanks. The path has a blank itself, so lines are matched by their start and end and not
        // split.
        QCOMPARE(starts.at(0), QStringLiteral("primary %1 %2").arg(firstPid, probe));
        QVERIFY2(starts.at(1).startsWith(QLatin1String("primary ")), qPrintable(starts.at(1)));
        QVERIFY(starts.at(1).endsWith(QLatin1Char(' ') + probe));
        // The blank after the number matters: without it, process 123 would also match a line of
        // process 1234.
        QVERIFY(!starts.at(1).startsWith(QStringLiteral("primary %1 ").arg(firstPid)));

        const auto calls = tool.calls();
        // One check for two starts: it belongs to the first process, and the restarted one had
        // made none by then.
        QCOMPARE(calls.size(), 1);
        QVERIFY(tool.isCheck(calls.first()));
    }
};

// A full application is needed here, as some tests open real windows and one runs the main event
// loop.
QTEST_MAIN(UpdaterTest)
#include "tst_updater.moc"
