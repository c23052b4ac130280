// Test helper: crash_probe <dump dir> <how> sets the dump path and dies:
// "raise-segv", "null-write", "abort", "raise-fpe", "raise-bus" or "raise-ill".
#include "qbreakpadhandler.h"

#include <QByteArray>
#include <QString>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    QBreakpadHandler::instance()->setDumpPath(QString::fromLocal8Bit(argv[1]));
    const QByteArray how(argv[2]);
    if (how == "raise-segv")
        raise(SIGSEGV);
    else if (how == "null-write") {
        // Volatile on both levels: the compiler may neither drop the store
        // nor turn it into a trap of its own.
        volatile int *volatile target = nullptr;
        *target = 1;
    } else if (how == "abort")
        std::abort();
    else if (how == "raise-fpe")
        raise(SIGFPE);
    else if (how == "raise-bus")
        raise(SIGBUS);
    else if (how == "raise-ill")
        raise(SIGILL);
    return 3;
}
