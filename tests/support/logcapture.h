#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Keeps every message this process logs, for the tests that read the log.
namespace LogCapture {

inline QStringList &lines()
{
    static QStringList all;
    return all;
}

inline QtMessageHandler &previous()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

inline void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    lines() << message;
    if (previous())
        previous()(type, context, message);
}

// With passOn, the handler in force before also gets every message (the
// application's log file, say).
inline void install(bool passOn = false)
{
    const QtMessageHandler before = qInstallMessageHandler(handler);
    previous() = passOn && before != handler ? before : nullptr;
}

inline void clear()
{
    lines().clear();
}

// Whether a captured line contains part.
inline bool contains(const QString &part)
{
    for (const QString &line : lines()) {
        if (line.contains(part))
            return true;
    }
    return false;
}

} // namespace LogCapture
