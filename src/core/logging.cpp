#include "core/logging.h"

#include "core/config.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMutex>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTextStream>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString homeDir()
{
    const QString home = QProcessEnvironment::systemEnvironment().value(QStringLiteral("SIGNER_ZEP_HOME"));
    return home.isEmpty() ? QStringLiteral(".") : home;
}

const QString &logsDir()
{
    static const QString dir = homeDir() + QStringLiteral("/logs");
    return dir;
}

namespace {
// Computed with the other static data, before main runs.
const QString &s_logsDirAtStart = logsDir();
} // namespace

void ensureLogsDir()
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (QDir(logsDir()).exists())
        return;
    // The home first: on the first start it does not exist yet, and its
    // log must be kept from the first line on.
    const QString home = QFileInfo(logsDir()).path();
    if (!QDir(home).exists() && QDir().mkpath(home))
        QFile::setPermissions(home, ownerOnly);
    if (QDir().mkdir(logsDir()))
        QFile::setPermissions(logsDir(), ownerOnly);
}

QString logFileName(const QDate &day)
{
    return QStringLiteral("logFile.") + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

void removeOldLogs(const QString &dirPath, const QDateTime &now)
{
    QDir dir(dirPath);
    const QString limit =
        QStringLiteral("logFile.") + now.addMonths(-1).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
    const QStringList names = dir.entryList({QStringLiteral("*.log")}, QDir::Files);
    for (const QString &name : names) {
        if (name < limit)
            dir.remove(name);
    }
}

void removeOldLogs()
{
    removeOldLogs(logsDir(), QDateTime::currentDateTime());
}

namespace {

QString stampOf(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss"));
}

QString lineOf(QtMsgType type, const QString &message, const QString &stamp)
{
    const char *level = "Debug";
    switch (type) {
    case QtDebugMsg:
        level = "Debug";
        break;
    case QtInfoMsg:
        level = "Info";
        break;
    case QtWarningMsg:
        level = "Warning";
        break;
    case QtCriticalMsg:
        level = "Critical";
        break;
    case QtFatalMsg:
        level = "Fatal";
        break;
    }
    return QLatin1Char('[') + stamp + QStringLiteral("] ") + QLatin1String(level) + QStringLiteral(": ") + message;
}

// The time stamp and the day's file of the second being logged, and that
// file kept open. Lines come in bursts: turning the clock into local time
// text, and opening and closing the file, were most of a line's cost. A new
// second is read afresh, so a line after midnight still goes to the next
// day's file; a file removed meanwhile is made again at the next line.
struct LogTarget
{
    qint64 second = -1;
    QString stamp;
    QByteArray path;
    int fd = -1;

    void advanceTo(qint64 now)
    {
        if (now == second)
            return;
        const QDateTime when = QDateTime::fromSecsSinceEpoch(now);
        second = now;
        stamp = stampOf(when);
        const QByteArray dayPath = QFile::encodeName(logsDir() + QLatin1Char('/') + logFileName(when.date()));
        if (dayPath != path) {
            path = dayPath;
            closeFile();
        }
    }

    // The open file, or -1 when it cannot be made.
    int file()
    {
        struct stat status;
        if (fd >= 0 && (::fstat(fd, &status) != 0 || status.st_nlink == 0))
            closeFile();
        if (fd < 0)
            fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        return fd;
    }

    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

void writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= n;
    }
}

} // namespace

QString formatLogLine(QtMsgType type, const QString &message, const QDateTime &when)
{
    return lineOf(type, message, stampOf(when));
}

namespace {
// Debug and warning lines go only while log_debug is on, once Config exists.
bool dropped(QtMsgType type)
{
    const Config *config = Config::existing();
    return config && !QLibraryInfo::isDebugBuild() && (type == QtDebugMsg || type == QtWarningMsg)
           && !config->logDebug();
}
} // namespace

bool debugLinesWritten()
{
    return !dropped(QtDebugMsg);
}

QString shownPart(const QString &text)
{
    const int shown = 512;
    if (text.size() <= shown)
        return text;
    return text.left(shown) + QStringLiteral("... (%1 characters)").arg(text.size());
}

QString shownPart(const QByteArray &utf8)
{
    return shownPart(QString::fromUtf8(utf8));
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (dropped(type))
        return;

    // Any thread logs, until the very end of the process: never destroyed.
    static QBasicMutex mutex;
    static LogTarget *const target = new LogTarget;
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    {
        // One append-mode write per line, one thread at a time, keeps lines whole.
        const QMutexLocker lock(&mutex);
        target->advanceTo(second);
        const QByteArray line = (lineOf(type, message, target->stamp) + QLatin1Char('\n')).toUtf8();
        const int fd = target->file();
        if (fd >= 0)
            writeAll(fd, line);
    }
    if (type == QtFatalMsg)
        std::abort();
}

QString machineId()
{
    return QString::fromLatin1(QSysInfo::machineUniqueId());
}

bool isCspComponentInstalled()
{
    QFile file(homeDir() + QStringLiteral("/components.xml"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qInfo() << "Error while loading components.xml file; version will not be informed on the system tray";
        return true;
    }
    const QByteArray marker(OSM_CSP_COMPONENT_ID);
    while (!file.atEnd()) {
        if (file.readLine().contains(marker))
            return true;
    }
    return false;
}
