#include "core/logging.h"

#include "core/config.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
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
    const QString limit = QStringLiteral("logFile.") + now.addMonths(-1).toString(QStringLiteral("yyyy-MM-dd"))
                          + QStringLiteral(".log");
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

QString formatLogLine(QtMsgType type, const QString &message, const QDateTime &when)
{
    const char *level = "Debug";
    switch (type) {
    case QtDebugMsg: level = "Debug"; break;
    case QtInfoMsg: level = "Info"; break;
    case QtWarningMsg: level = "Warning"; break;
    case QtCriticalMsg: level = "Critical"; break;
    case QtFatalMsg: level = "Fatal"; break;
    }
    return QLatin1Char('[') + when.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss")) + QStringLiteral("] ")
           + QLatin1String(level) + QStringLiteral(": ") + message;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const Config *config = Config::existing();
    if (config && !QLibraryInfo::isDebugBuild() && (type == QtDebugMsg || type == QtWarningMsg)
        && !config->logDebug())
        return;

    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray line = (formatLogLine(type, message, now) + QLatin1Char('\n')).toUtf8();
    const QByteArray path = QFile::encodeName(logsDir() + QLatin1Char('/') + logFileName(now.date()));
    // One append-mode write per line keeps lines whole when several threads log.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const char *data = line.constData();
        qsizetype left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            data += n;
            left -= n;
        }
        ::close(fd);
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
