#pragma once

#include <QString>

// Process-wide crash reporter. Once a dump path is set, a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes a small text dump into it
// (signal, time, process, backtrace) and then ends the process with the
// signal's default action.
class QBreakpadHandler
{
public:
    static QBreakpadHandler *instance();

    // Made absolute; the directory is not created. The handlers are installed
    // with the first call.
    void setDumpPath(const QString &path);
    QString dumpPath() const;

    QBreakpadHandler(const QBreakpadHandler &) = delete;
    QBreakpadHandler &operator=(const QBreakpadHandler &) = delete;

private:
    QBreakpadHandler() = default;

    QString m_dumpPath;
    bool m_installed = false;
};
