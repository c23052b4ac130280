#include "apphome.h"
#include "core/logging.h"
#include "fakeservice.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// zep:// links opened through the desktop reach Osmirandel: the desktop
// entry that the run command and the install target put in place is the
// scheme's default handler, and a link goes, query and all, to the running
// instance. Each case has desktop folders of its own (XDG_DATA_HOME,
// XDG_CONFIG_HOME and the system folders), so nothing outside them counts.

namespace {

const QString kEntry = QStringLiteral("osmirandel.desktop");
const QString kScheme = QStringLiteral("x-scheme-handler/zep");
const QStringList kTools{QStringLiteral("update-desktop-database"), QStringLiteral("xdg-mime"), QStringLiteral("gio"),
                         QStringLiteral("desktop-file-validate")};

QString linkPrefix()
{
    return QStringLiteral("zep://") + QStringLiteral(OSM_LINK_HOST);
}

struct Proc
{
    qint64 pid = 0;
    qint64 ppid = 0;
    char state = '?';
    QString exe;
};

QList<Proc> allProcesses()
{
    QList<Proc> out;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(0).isEmpty())
            continue;
        Proc p;
        p.pid = pid;
        p.state = fields.at(0).at(0);
        p.ppid = fields.at(1).toLongLong();
        p.exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        out.append(p);
    }
    return out;
}

// Every live process below this one. This process is their subreaper, so a
// program that a launcher started and left is still found, and its zombie
// is reaped here.
QList<Proc> descendants()
{
    const QList<Proc> all = allProcesses();
    QList<Proc> out;
    QList<qint64> parents{getpid()};
    for (int i = 0; i < parents.size(); ++i) {
        for (const Proc &p : all) {
            if (p.ppid != parents.at(i))
                continue;
            if (p.state == 'Z') {
                if (p.ppid == getpid())
                    waitpid(pid_t(p.pid), nullptr, WNOHANG);
                continue;
            }
            out.append(p);
            parents.append(p.pid);
        }
    }
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Result
{
    int code = -1;
    QString out;
    QString err;
};

// With `outputs` the program's output goes to files of that name: what it
// starts and leaves running keeps writing there, as it would to a session's
// log, instead of into a pipe that closes when the program ends.
Result run(const QString &program, const QStringList &args, const QProcessEnvironment &env,
           const QString &outputs = QString())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!outputs.isEmpty()) {
        p.setStandardOutputFile(outputs + QStringLiteral(".out"));
        p.setStandardErrorFile(outputs + QStringLiteral(".err"));
    }
    p.start(program, args);
    Result r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = QStringLiteral("%1 did not finish").arg(program);
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(outputs.isEmpty() ? p.readAllStandardOutput() : readFile(outputs + ".out"));
    r.err = QString::fromUtf8(outputs.isEmpty() ? p.readAllStandardError() : readFile(outputs + ".err"));
    return r;
}

bool writeFile(const QString &path, const QByteArray &data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return false;
    f.close();
    return !executable || f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

// A stand-in for the application: writes its home and its first argument
// to $OSM_RECORD.
const QByteArray kRecorder = "#!/bin/sh\n"
                             "printf '%s\\n%s\\n' \"$SIGNER_ZEP_HOME\" \"$1\" > \"$OSM_RECORD.tmp\"\n"
                             "mv \"$OSM_RECORD.tmp\" \"$OSM_RECORD\"\n";

// One private desktop under `dir`; an application home's environment keeps
// its XDG_DATA_HOME, where the application keeps its own data too.
class Desktop
{
public:
    explicit Desktop(const QString &dir) : Desktop(dir, QProcessEnvironment::systemEnvironment())
    {
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/data"));
    }
    Desktop(const QString &dir, const QProcessEnvironment &base) : m_dir(dir), m_env(base)
    {
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
                                 "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            m_env.remove(QString::fromLatin1(name));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("XDG_DATA_DIRS"), dir + QStringLiteral("/system-data"));
        m_env.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir + QStringLiteral("/system-config"));
        m_env.insert(QStringLiteral("HOME"), dir + QStringLiteral("/home"));
        // No session bus: nothing is started to provide one.
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + dir + QStringLiteral("/no-bus"));
        m_env.insert(QStringLiteral("OSM_RECORD"), record());
        QDir().mkpath(dir + QStringLiteral("/home"));
    }

    QProcessEnvironment &env() { return m_env; }
    QString dataHome() const { return m_env.value(QStringLiteral("XDG_DATA_HOME")); }
    QString entryFile() const { return dataHome() + QStringLiteral("/applications/") + kEntry; }
    QString record() const { return m_dir + QStringLiteral("/record"); }
    QString home() const { return m_env.value(QStringLiteral("HOME")); }

    Result registerApp(const QString &binary, const QString &home)
    {
        return run(
            QStringLiteral("bash"),
            {QStringLiteral(OSM_SOURCE_DIR "/scripts/register-scheme.sh"), binary, home, QStringLiteral(OSM_APP_ICON)},
            m_env);
    }
    Result queryDefault() { return run(QStringLiteral("xdg-mime"), {"query", "default", kScheme}, m_env); }
    Result open(const QString &link)
    {
        return run(QStringLiteral("gio"), {"open", link}, m_env, m_dir + QStringLiteral("/gio-open"));
    }

private:
    QString m_dir;
    QProcessEnvironment m_env;
};

} // namespace

class SchemeHandlerTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    int m_cases = 0;

    QString caseDir() { return m_dir.filePath(QString::number(++m_cases)); }

    static void checkValid(const QString &entry)
    {
        const Result valid =
            run(QStringLiteral("desktop-file-validate"), {entry}, QProcessEnvironment::systemEnvironment());
        QVERIFY2(valid.code == 0 && valid.out.trimmed().isEmpty(), qPrintable(valid.out + valid.err));
    }

    // The recorder's lines once it ran: its home, then the link.
    static QStringList recorded(const Desktop &desktop)
    {
        QByteArray data;
        if (!QTest::qWaitFor([&] { return !(data = readFile(desktop.record())).isEmpty(); }, 15000))
            return {};
        return QString::fromUtf8(data).split('\n');
    }

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    // Nothing that a case started, or that a launcher started for it, stays.
    void cleanup()
    {
        QList<Proc> left;
        (void)QTest::qWaitFor([&] { return (left = descendants()).isEmpty(); }, 10000);
        QStringList names;
        for (const Proc &p : left) {
            names << QStringLiteral("%1 %2").arg(p.pid).arg(p.exe);
            kill(pid_t(p.pid), SIGKILL);
        }
        (void)QTest::qWaitFor([] { return descendants().isEmpty(); }, 2000);
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + names.join(", ")));
    }

    // The run command's entry: any binary and home paths reach the program
    // as they are, and so does the link with its whole query.
    void userEntryOpensLinks_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "plain";
        QTest::newRow("blanks") << "with some blanks";
        QTest::newRow("shell and quoting characters") << "q\"d$b`s\\'e;&|*";
        QTest::newRow("percent") << "100% x %u";
    }

    void userEntryOpensLinks()
    {
        QFETCH(QString, folder);
        Desktop desktop(caseDir());
        const QString base = desktop.home() + QStringLiteral("/") + folder;
        const QString binary = base + QStringLiteral("/bin/Osmirandel");
        const QString home = base + QStringLiteral("/home");
        QVERIFY(writeFile(binary, kRecorder, true));

        const Result reg = desktop.registerApp(binary, home);
        QVERIFY2(reg.code == 0, qPrintable(reg.err));
        checkValid(desktop.entryFile());
        QCOMPARE(readFile(desktop.dataHome() + "/icons/hicolor/64x64/apps/osmirandel.png"),
                 readFile(QStringLiteral(OSM_APP_ICON)));
        const Result query = desktop.queryDefault();
        QCOMPARE(query.out.trimmed(), kEntry);

        const QString link = linkPrefix() + QStringLiteral("/?token=a%2Bb%20c&lastDays=2&x=%25u;y");
        const Result opened = desktop.open(link);
        QVERIFY2(opened.code == 0, qPrintable(opened.err));
        QCOMPARE(recorded(desktop), (QStringList{home, link, QString()}));
    }

    void userEntryIsReplacedOnTheNextRun()
    {
        Desktop desktop(caseDir());
        const QString first = desktop.home() + QStringLiteral("/first/Osmirandel");
        const QString second = desktop.home() + QStringLiteral("/second/Osmirandel");
        QVERIFY(writeFile(first, kRecorder, true));
        QVERIFY(writeFile(second, kRecorder, true));
        QCOMPARE(desktop.registerApp(first, "/h1").code, 0);
        QCOMPARE(desktop.registerApp(second, "/h2").code, 0);
        QCOMPARE(QDir(desktop.dataHome() + "/applications").entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"mimeinfo.cache", kEntry}));
        const QString entry = QString::fromUtf8(readFile(desktop.entryFile()));
        QVERIFY(entry.contains(second) && !entry.contains(first));
        QCOMPARE(desktop.open(linkPrefix() + "/x").code, 0);
        QCOMPARE(recorded(desktop).value(0), QStringLiteral("/h2"));

        // A missing binary is refused and the entry in place stays.
        const Result refused = desktop.registerApp(desktop.home() + "/none/Osmirandel", "/h3");
        QVERIFY(refused.code != 0);
        QVERIFY(refused.err.contains("is not an executable program"));
        QVERIFY(QString::fromUtf8(readFile(desktop.entryFile())).contains(second));
    }

    // The install target's entry: the installed binary, and the run
    // command's home rule (SIGNER_ZEP_HOME, else ~/.osmirandel).
    void installedEntryOpensLinks_data()
    {
        QTest::addColumn<QString>("variable"); // "-": unset
        QTest::addColumn<QString>("expected"); // "~" stands for $HOME
        QTest::newRow("home unset") << "-"
                                    << "~/.osmirandel";
        QTest::newRow("home empty") << ""
                                    << "~/.osmirandel";
        QTest::newRow("home given") << "GIVEN"
                                    << "GIVEN";
    }

    void installedEntryOpensLinks()
    {
        QFETCH(QString, variable);
        QFETCH(QString, expected);
        const QString dir = caseDir();
        Desktop desktop(dir);
        const QString prefix = dir + QStringLiteral("/prefix");
        const Result installed =
            run(QStringLiteral(OSM_CMAKE), {"--install", OSM_BINARY_DIR, "--prefix", prefix, "--component", "desktop"},
                QProcessEnvironment::systemEnvironment());
        QVERIFY2(installed.code == 0, qPrintable(installed.out + installed.err));
        const QString entry = prefix + QStringLiteral("/share/applications/") + kEntry;
        checkValid(entry);
        QCOMPARE(readFile(prefix + "/share/icons/hicolor/64x64/apps/osmirandel.png"),
                 readFile(QStringLiteral(OSM_APP_ICON)));
        QVERIFY(QFile::exists(prefix + "/share/applications/mimeinfo.cache"));
        QString text = QString::fromUtf8(readFile(entry));
        QVERIFY(text.contains(QStringLiteral("exec \\\\\"" OSM_INSTALLED_APP "\\\\\"")));

        // The same entry, pointed at a stand-in where the binary would be.
        const QString binary = dir + QStringLiteral("/bin/Osmirandel");
        QVERIFY(writeFile(binary, kRecorder, true));
        text.replace(QStringLiteral(OSM_INSTALLED_APP), binary);
        const QString apps = desktop.dataHome() + QStringLiteral("/applications");
        QVERIFY(writeFile(apps + "/" + kEntry, text.toUtf8()));
        QCOMPARE(run("update-desktop-database", {apps}, desktop.env()).code, 0);
        QCOMPARE(run("xdg-mime", {"default", kEntry, kScheme}, desktop.env()).code, 0);
        QCOMPARE(desktop.queryDefault().out.trimmed(), kEntry);

        if (variable == QLatin1String("-"))
            desktop.env().remove(QStringLiteral("SIGNER_ZEP_HOME"));
        else
            desktop.env().insert(QStringLiteral("SIGNER_ZEP_HOME"),
                                 variable.isEmpty() ? variable : dir + QStringLiteral("/given home"));
        const QString home = expected == QLatin1String("GIVEN") ? dir + QStringLiteral("/given home")
                                                                : desktop.home() + QStringLiteral("/.osmirandel");
        const QString link = linkPrefix() + QStringLiteral("/?token=T&lastDays=2");
        const Result opened = desktop.open(link);
        QVERIFY2(opened.code == 0, qPrintable(opened.err));
        QCOMPARE(recorded(desktop), (QStringList{home, link, QString()}));
        QVERIFY(QFileInfo(home).isDir());
    }

    // The real application: a log-upload link opened through the desktop
    // reaches the running instance, which uploads the logs of the days the
    // link asks for with the link's token.
    void linkReachesTheRunningApplication()
    {
        FakeService service;
        QVERIFY(service.start());
        AppHome app;
        QVERIFY(app.seed({{"host", service.url()}, {"log_debug", "true"}}));
        const QDate today = QDate::currentDate();
        QVERIFY(writeFile(app.path() + "/logs/" + logFileName(today.addDays(-2)), "two days ago\n"));
        QVERIFY(writeFile(app.path() + "/logs/" + logFileName(today.addDays(-3)), "three days ago\n"));

        // The entry names the home through a path with blanks: the launched
        // start writes its log there, so its lines show up in this home.
        const QString dir = caseDir();
        QVERIFY(QDir().mkpath(dir));
        const QString homeLink = dir + QStringLiteral("/the home, linked");
        QVERIFY(QFile::link(app.path(), homeLink));
        Desktop desktop(dir, app.environment());
        const Result reg = desktop.registerApp(QStringLiteral(OSM_APP_PATH), homeLink);
        QVERIFY2(reg.code == 0, qPrintable(reg.err));
        QCOMPARE(desktop.queryDefault().out.trimmed(), kEntry);

        QProcess primary;
        primary.setProcessEnvironment(desktop.env());
        primary.setProcessChannelMode(QProcess::ForwardedChannels);
        primary.start(QStringLiteral(OSM_APP_PATH), QStringList());
        QVERIFY(primary.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(app.logText().contains("Starting app..."), 30000);

        const Result opened = desktop.open(linkPrefix() + QStringLiteral("/?token=T%2B1&lastDays=2"));
        QVERIFY2(opened.code == 0, qPrintable(opened.err));
        QJsonArray uploads;
        QTRY_VERIFY_WITH_TIMEOUT(!(uploads = service.requestsTo("/zep/maintenance/upload_log")).isEmpty(), 30000);
        const QJsonObject upload = uploads.first().toObject();
        QCOMPARE(FakeService::header(upload, "token"), QStringLiteral("T+1"));
        const QString content = upload.value("parts").toArray().at(0).toObject().value("content").toString();
        QVERIFY(content.contains("two days ago"));
        QVERIFY(!content.contains("three days ago"));

        const QString log = app.logText();
        QVERIFY(log.contains("Received message from instance: "));
        QVERIFY(log.contains("Primary instance PID:  " + QString::number(primary.processId())));
        // The launched start handed over and ended by itself.
        const QString appExe = QFileInfo(QStringLiteral(OSM_APP_PATH)).canonicalFilePath();
        auto otherStarts = [&] {
            int n = 0;
            for (const Proc &p : descendants())
                n += p.exe == appExe && p.pid != primary.processId();
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(otherStarts(), 0, 15000);

        primary.terminate();
        QVERIFY(primary.waitForFinished(15000));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const QString &tool : kTools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::printf("SKIP: %s is missing (scripts/install-deps.sh installs desktop-file-utils, xdg-utils "
                        "and libglib2.0-bin)\n",
                        qPrintable(tool));
            return 77;
        }
    }
    // Programs that a launcher starts and leaves become this process's
    // children, so the cases can see them end and leave none behind.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    SchemeHandlerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_schemehandler.moc"
