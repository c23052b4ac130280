// Time from process start to a running event loop with the main window
// loaded, as a ratio to a bare QML ApplicationWindow started the same way.
#include "dao/database.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

// Milliseconds from launching a program until it has ended, so process creation and shutdown are
// included and the program has to exit by itself. The wait is capped at 60 seconds.
double runOnce(const QString &program, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Output is discarded so that it cannot mix with the figures; errors still reach the terminal.
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, QStringList());
    process.waitForFinished(60000);
    return timer.nsecsElapsed() / 1e6;
}

// Takes a copy, so sorting leaves the caller's order alone. Nine values give index 4; the vector
// must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString dir = QCoreApplication::applicationDirPath();
    const QString osmirandel = QStringLiteral(OSM_APP_PATH);
    const QString bare = dir + QStringLiteral("/bench_bare_qml");
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 9;

    QTemporaryDir home;
    // A copy for the child processes only. This process opens the database itself and therefore
    // needs its own variables set further down.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SIGNER_ZEP_HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/xdg"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    QDir().mkpath(home.path() + QStringLiteral("/run"));
    // The XDG rules require a runtime directory that only its owner can enter.
    QFile::setPermissions(home.path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("OSMIRANDEL_EXIT_WHEN_READY"), QStringLiteral("1"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));

    // Users start on an existing database; its service address stays on
    // loopback, since the application asks for notifications at once.
    qputenv("SIGNER_ZEP_HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/xdg")).toUtf8());
    {
        QSqlDatabase handle;
        Database(handle).openDatabase();
        // A query built from text runs at once on the default connection, so the database must
        // already be open.
        QSqlQuery(QStringLiteral("UPDATE configuration SET configuration_value = 'http://127.0.0.1:9' "
                                 "WHERE configuration_name = 'host'"));
        handle.close();
    }
    // Comes after the block because Qt wants no handle left on a connection that is being removed.
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    // One unrecorded run of each program, so loading from a cold disk cache does not weigh on the
    // first pair.
    runOnce(osmirandel, env);
    runOnce(bare, env);

    std::vector<double> appTimes, bareTimes, ratios;
    for (int i = 0; i < runs; ++i) {
        const double a = runOnce(osmirandel, env);
        const double b = runOnce(bare, env);
        appTimes.push_back(a);
        bareTimes.push_back(b);
        // Dividing within a pair cancels slowness that both runs shared. Pairs of 300/200, 500/250
        // and 420/300 give 1.5, 2.0 and 1.4, so 1.5 is reported, not the 1.68 of the separate
        // medians.
        ratios.push_back(a / b);
    }
    QTextStream out(stdout);
    out << "startup Osmirandel median ms: " << median(appTimes) << "\n";
    out << "startup bare QML window median ms: " << median(bareTimes) << "\n";
    out << "startup ratio (median of pairs, target <= 2.0): " << median(ratios) << "\n";
    return 0;
}
