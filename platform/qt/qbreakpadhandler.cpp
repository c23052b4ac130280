/*
 * Writes a small text report when a fatal signal arrives, then lets that signal end the process.
 * In normal running, setDumpPath encodes the directory into one of two static buffers, publishes
 * the buffer's index through an atomic and, the first time, installs the handlers. When a signal
 * comes, crashHandler calls writeDump, which reads the published buffer, formats with Buffer on
 * the stack and writes through plain system calls. A path has to be published before there is
 * anything to write to.
 */
#include "qbreakpadhandler.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Everything the handler touches is prepared beforehand: it may only make
// async-signal-safe calls.
constexpr size_t kDirMax = 3800;
constexpr size_t kLineMax = 512;
constexpr int kMaxFrames = 64;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

char g_dirs[2][kDirMax];
std::atomic<int> g_activeDir{-1};
alignas(16) char g_altStack[64 * 1024];

// Bounded text builder over memory the caller owns. It allocates nothing, ends the text with a
// null after each add and silently cuts what does not fit; capacity must be at least 1.
struct Buffer
{
    char *data;
    size_t capacity;
    size_t length = 0;

    void add(const char *text)
    {
        while (*text && length + 1 < capacity)
            data[length++] = *text++;
        data[length] = '\0';
    }

    // Digits come out lowest first and are reversed into text. 7 with minDigits 2 collects '7',
    // then '0', and prints 07; the do loop makes 0 print one digit.
    void addNumber(unsigned long long value, int minDigits = 1)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 24);
        while (n < minDigits && n < 24)
            digits[n++] = '0';
        char text[25];
        for (int i = 0; i < n; ++i)
            text[i] = digits[n - 1 - i];
        text[n] = '\0';
        add(text);
    }

    void addHex(unsigned long long value)
    {
        static const char hex[] = "0123456789abcdef";
        // Two characters of prefix, at most 16 digits of a 64-bit value and the terminator fill
        // the 19 bytes exactly.
        char text[19] = "0x";
        int n = 0;
        char digits[16];
        do {
            digits[n++] = hex[value & 0xf];
            value >>= 4;
        } while (value != 0 && n < 16);
        for (int i = 0; i < n; ++i)
            text[2 + i] = digits[n - 1 - i];
        text[2 + n] = '\0';
        add(text);
    }
};

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "unknown";
    }
}

// UTC date of a count of days since 1970-01-01 (proleptic Gregorian), by
// arithmetic alone since gmtime is not async-signal-safe.
void civilFromDays(long long days, long long *year, unsigned *month, unsigned *day)
{
    // Counts from 0000-03-01 instead, so that a leap day falls at the end of a computed year. Day
    // 0 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence 1970-01-01.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March here, and (153 * mp + 2) / 5 gives the days before month mp: 0, 31,
    // 61, 92 and so on.
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<long long>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

void writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void writeDump(int sig, const siginfo_t *info)
{
    const int active = g_activeDir.load();
    if (active < 0)
        return;

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long long pid = static_cast<unsigned long long>(::getpid());

    // Room for the longest accepted directory plus at most 52 characters of file name and the
    // terminator.
    char path[kDirMax + 64];
    Buffer name{path, sizeof(path)};
    name.add(g_dirs[active]);
    name.add("/crash-");
    name.addNumber(static_cast<unsigned long long>(now.tv_sec));
    name.add("-");
    name.addNumber(pid);
    name.add(".dmp");
    // O_EXCL makes the open fail if the name exists, so an earlier dump is not overwritten; the
    // process then dies without a new one.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;

    long long year = 0;
    unsigned month = 0, day = 0;
    const long long secs = static_cast<long long>(now.tv_sec);
    // Rounds down for times before 1970 too: secs -1 gives days -1 and inDay 86399.
    const long long days = (secs >= 0 ? secs : secs - 86399) / 86400;
    const long long inDay = secs - days * 86400;
    civilFromDays(days, &year, &month, &day);

    char text[kLineMax * 2];
    Buffer out{text, sizeof(text)};
    out.add("Osmirandel crash dump\nsignal: ");
    out.addNumber(static_cast<unsigned long long>(sig));
    out.add(" ");
    out.add(signalName(sig));
    out.add("\ntime: ");
    out.addNumber(static_cast<unsigned long long>(year), 4);
    out.add("-");
    out.addNumber(month, 2);
    out.add("-");
    out.addNumber(day, 2);
    out.add("T");
    out.addNumber(static_cast<unsigned long long>(inDay / 3600), 2);
    out.add(":");
    out.addNumber(static_cast<unsigned long long>(inDay / 60 % 60), 2);
    out.add(":");
    out.addNumber(static_cast<unsigned long long>(inDay % 60), 2);
    out.add("Z\npid: ");
    out.addNumber(pid);
    out.add("\nthread: ");
    out.addNumber(static_cast<unsigned long long>(::syscall(SYS_gettid)));
    if (info && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL)) {
        out.add("\naddress: ");
        out.addHex(reinterpret_cast<unsigned long long>(info->si_addr));
    }
    out.add("\nbacktrace:\n");
    // The header goes out before the backtrace, so it is already in the file if walking a damaged
    // stack faults again.
    writeAll(fd, text, out.length);

    void *frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

void crashHandler(int sig, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    writeDump(sig, info);
    errno = savedErrno;

    // Die the way the signal would have killed us without the handler.
    struct sigaction dfl
    {
    };
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // A signal is blocked while its handler runs, so raise leaves it pending and the unblocking
    // delivers it, now with the default action.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    ::raise(sig);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

void installHandlers()
{
    // backtrace() loads its unwinder on first use; do that now, not in the handler.
    void *warm[2];
    ::backtrace(warm, 2);

    // A stack overflow can only be reported from a stack of its own.
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof(g_altStack);
    ::sigaltstack(&stack, nullptr);

    for (int sig : kSignals) {
        struct sigaction action
        {
        };
        action.sa_sigaction = crashHandler;
        // SA_RESETHAND restores the default action on entry, so a second fault of the same kind
        // inside the handler ends the process instead of starting over.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

} // namespace

QBreakpadHandler *QBreakpadHandler::instance()
{
    static QBreakpadHandler handler;
    return &handler;
}

void QBreakpadHandler::setDumpPath(const QString &path)
{
    const QString absolute = QDir(path).absolutePath();
    const QByteArray encoded = QFile::encodeName(absolute);
    // The length must leave room for the terminator, and an embedded null would cut the path short
    // in Buffer::add. A refused path leaves the previous one in force.
    if (encoded.isEmpty() || static_cast<size_t>(encoded.size()) >= kDirMax || encoded.contains('\0')) {
        qWarning() << "Crash dump path not usable:" << absolute;
        return;
    }
    m_dumpPath = absolute;

    // Fill the buffer the handler is not reading, then switch to it.
    const int next = g_activeDir.load() == 0 ? 1 : 0;
    // The extra byte is the terminator QByteArray keeps after its data. The copy must be complete
    // before the store below makes it visible to the handler.
    std::memcpy(g_dirs[next], encoded.constData(), static_cast<size_t>(encoded.size()) + 1);
    g_activeDir.store(next);

    if (!m_installed) {
        installHandlers();
        m_installed = true;
    }
}

QString QBreakpadHandler::dumpPath() const
{
    return m_dumpPath;
}
