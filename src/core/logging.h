#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The home directory: SIGNER_ZEP_HOME, else the current directory. An empty
// variable counts as unset, so the database never lands at "/signer-zep.db".
QString homeDir();

// The home directory's "logs" folder, fixed at process start.
const QString &logsDir();

// Makes the home (when missing) and its logs folder.
void ensureLogsDir();
void removeOldLogs();
// Deletes the "*.log" files of dir whose names sort before the name of the
// log file of one calendar month before now.
void removeOldLogs(const QString &dir, const QDateTime &now);

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// The line the handler writes, without its line feed.
QString formatLogLine(QtMsgType type, const QString &message, const QDateTime &when);
QString logFileName(const QDate &day);

QString machineId();
bool isCspComponentInstalled();
