// Test helper: a single-instance program that restarts itself after an
// update the way the application does. Each start appends
// "<primary|secondary> <pid> <program path>" to $OSM_RESTART_RECORD. The
// first start runs the check after an update against the maintenance tool of
// its own folder; when that finds nothing pending it shuts down and the new
// process is started. Every later start only records itself and exits.
#include "ui/updater.h"

#include "singleapplication.h"

#include <QFile>
#include <QThread>
#include <QTimer>

#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Osmirandel"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("osmirandel.invalid"));
    QCoreApplication::setApplicationName(QStringLiteral("RestartProbe"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    auto app = std::make_unique<SingleApplication>(argc, argv, true, SingleApplication::SecondaryNotification, 1000);

    QFile record(qEnvironmentVariable("OSM_RESTART_RECORD"));
    const bool firstStart = !record.exists();
    if (!record.open(QIODevice::Append))
        return 2;
    record.write((app->isPrimary() ? "primary " : "secondary ") + QByteArray::number(QCoreApplication::applicationPid())
                 + ' ' + QFile::encodeName(QCoreApplication::applicationFilePath()) + '\n');
    record.close();
    if (app->isSecondary() || !firstStart)
        return 0;

    auto updater = std::make_unique<Updater>();
    QTimer::singleShot(0, updater.get(), &Updater::verifyUpdateSuccess);
    const int exitCode = app->exec();

    const QString restartProgram = updater->restartProgram();
    updater.reset();
    // The application's own shutdown takes a while; a new process started
    // before the lock is given up would find this one still primary. A fixed
    // time on purpose: it stands for that shutdown.
    QThread::msleep(1000);
    app.reset();
    if (!restartProgram.isEmpty())
        Updater::launchRestart(restartProgram);
    return exitCode;
}
