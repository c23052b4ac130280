/*
 * Runs the installer's maintenance tool as a separate process, first to ask whether an update is
 * pending and then to apply it. checkOnStartup and updateNow both go through checkUpdates, which
 * blocks its caller; a hit leads to a confirmation popup or straight to startUpdate. startUpdate
 * launches the tool detached and arms m_verifyTimer, whose timeout repeats the check. When that
 * check returns false, verifyUpdateSuccess stores the program path before it ends the event loop,
 * so the path is there to be read once the loop is over.
 */
#include "ui/updater.h"

#include "core/config.h"
#include "core/utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QProcess>

namespace {

constexpr int kCheckTimeoutMs = 30000;
constexpr int kVerifyDelayMs = 600000;

#ifdef Q_OS_WIN
const char kToolName[] = "maintenancetool.exe";
#else
const char kToolName[] = "maintenancetool";
#endif

// Looked for as a substring of the tool's standard output, so detection hangs on this exact
// English wording.
const char kNothingPending[] = "There are currently no updates available";

// Config::updateOptionFromText's answers.
enum UpdateMode { Disabled = 0, Confirmation = 1 };

} // namespace

Updater::Updater(const QString &installationDir, QObject *parent)
    : QObject(parent),
      m_installationDir(
          QDir(installationDir.isEmpty() ? QCoreApplication::applicationDirPath() : installationDir).absolutePath())
{
    m_verifyTimer.setSingleShot(true);
    // 600000 ms is ten minutes; starting a second update while the timer runs begins the count
    // anew.
    m_verifyTimer.setInterval(kVerifyDelayMs);
    connect(&m_verifyTimer, SIGNAL(timeout()), this, SLOT(verifyUpdateSuccess()));
}

QString Updater::maintenanceTool() const
{
    return QDir(m_installationDir).absoluteFilePath(QLatin1String(kToolName));
}

bool Updater::checkUpdates(QString &details)
{
    QProcess process;
    process.setWorkingDirectory(m_installationDir);
    process.start(maintenanceTool(), {QStringLiteral("check-updates")});
    // waitForFinished also returns false when the tool never started, so the state is asked too:
    // only a process still running is killed. The second wait reaps it before the QProcess is
    // destroyed.
    if (!process.waitForFinished(kCheckTimeoutMs) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }

    // UnknownError is what QProcess reports when nothing went wrong. A failed start or the kill
    // above gives another value, and details is then left as the caller passed it.
    if (process.error() != QProcess::UnknownError) {
        qDebug() << "Error checking for updates: " << process.error();
        return false;
    }
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (!output.contains(QLatin1String(kNothingPending))) {
        qDebug() << "Tem updates" << output;
        details = output;
        return true;
    }
    qDebug() << "Não tem updates";
    details = QStringLiteral("No updates available");
    return false;
}

void Updater::startUpdate(bool interactive)
{
    // The two scripts differ in who decides: the interactive one follows the user's accept, the
    // silent one runs without a question from here.
    const QString script = interactive ? QStringLiteral("chooseUpdate.qs") : QStringLiteral("silentUpdate.qs");
    const QStringList arguments = {QStringLiteral("--updater"), QStringLiteral("--script"),
                                   QDir(m_installationDir).absoluteFilePath(script)};
    for (const QString &argument : arguments)
        qDebug() << "Update args: " << argument;
    // Whether it started is not known here; the later check runs either way.
    QProcess::startDetached(maintenanceTool(), arguments, m_installationDir);
    m_verifyTimer.start();
}

void Updater::updateDialogReturn()
{
    startUpdate(true);
}

void Updater::verifyUpdateSuccess()
{
    qDebug() << "Update success";
    QString details;
    if (checkUpdates(details)) {
        qDebug() << "Update failed";
        return;
    }
    qDebug() << "Update success, restarting.";
    qDebug() << "Restarting after update";
    // Started by main once this instance has shut down.
    m_restartProgram = QCoreApplication::applicationFilePath();
    QCoreApplication::quit();
}

bool Updater::launchRestart(const QString &program)
{
    qInfo() << "Starting the updated application: " << program;
    return QProcess::startDetached(program, QStringList());
}

void Updater::askToUpdate(const QString &details)
{
    qDebug() << "Update Check: " << details;
    Utils::instance()->showWarning(QStringLiteral("Há uma versão mais recente disponível, deseja atualizar agora?"),
                                   false, QStringLiteral("Confirmação"), this, SLOT(updateDialogReturn()), nullptr,
                                   true, QStringLiteral("Ok"), QStringLiteral("Cancelar"));
}

void Updater::checkOnStartup()
{
    const QString option = Config::value(QStringLiteral("update_option")).toString();
    qDebug() << "Update Option: " << option;
    const int mode = Config::updateOptionFromText(option);
    if (mode == Disabled)
        return;
    QString details;
    if (!checkUpdates(details))
        return;
    // A mode that is neither Disabled nor Confirmation takes the else branch and updates without
    // asking.
    if (mode == Confirmation) {
        askToUpdate(details);
    } else {
        qDebug() << "Update Check: " << details;
        startUpdate(false);
    }
}

void Updater::updateNow()
{
    QString details;
    if (checkUpdates(details)) {
        askToUpdate(details);
        return;
    }
    Utils::instance()->showWarning(QStringLiteral("Não há atualizações disponíveis."), false,
                                   QStringLiteral("Atualização"), nullptr, nullptr, nullptr, false,
                                   QStringLiteral("Ok"), QStringLiteral("Cancelar"));
}
