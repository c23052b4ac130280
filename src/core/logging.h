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
// Whether the handler writes a debug line now (it drops them while log_debug
// is off): a line that costs to build, an answer body, is built only then.
bool debugLinesWritten();
// A peer's text (an answer body, a gateway's frame) as a log line shows it:
// a long one, which may hold megabytes, by its first 512 characters and its length.
QString shownPart(const QString &text);
QString shownPart(const QByteArray &utf8);

// The line the handler writes, without its line feed.
QString formatLogLine(QtMsgType type, const QString &message, const QDateTime &when);
QString logFileName(const QDate &day);

QString machineId();
bool isCspComponentInstalled();
