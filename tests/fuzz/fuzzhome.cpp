/*
 * Gives a fuzz target a temporary directory of its own and, on request, an application object and
 * database living in it. The first setUp call builds everything and later calls return the same
 * bridge. Between steps, settle delivers what the code under test has posted.
 */
#include "fuzzhome.h"

#include "recordingutils.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

QTemporaryDir &root()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/osm-fuzz-XXXXXX"));
    return dir;
}

} // namespace

QString FuzzHome::path()
{
    return root().path();
}

RecordingUtils &FuzzHome::setUp()
{
    static RecordingUtils *bridge = [] {
        // The variables are set before the application and database are created, so that whatever
        // reads them then finds the temporary paths.
        const QByteArray home = QFile::encodeName(path());
        qputenv("SIGNER_ZEP_HOME", home + "/home");
        qputenv("XDG_DATA_HOME", home + "/xdg");
        qputenv("OSMIRANDEL_PLATFORM_ROOT", home + "/platform");
        qputenv("PCSCLITE_CSOCK_NAME", home + "/no-pcscd.sock");
        silence();
        // QCoreApplication keeps a reference to argc and argv, so they must outlive this lambda.
        static int argc = 1;
        static char name[] = "fuzz";
        static char *argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        static QSqlDatabase handle;
        TestHome::open(handle);
        // Nothing of a fuzz run needs to survive a crash of the machine.
        QSqlQuery(handle).exec(QStringLiteral("PRAGMA synchronous = OFF"));
        return new RecordingUtils();
    }();
    return *bridge;
}

void FuzzHome::silence()
{
    qInstallMessageHandler(dropMessage);
}

void FuzzHome::settle()
{
    QCoreApplication::sendPostedEvents();
    // With no event loop running, objects given to deleteLater go only when that event type is
    // asked for by name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
