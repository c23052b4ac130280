// Two-process tests of the single-instance kit, driven through a small probe
// program (singleinstance_probe.cpp) that is built from SingleApplication.
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Must stay the same number as in kOtherUser: files are given to this uid, and the process is
// started under that one.
constexpr uid_t kOtherUid = 65534;
const QString kOtherUser = QStringLiteral("--reuid=65534");

struct PrimaryState
{
    // Stays -1 until a complete state was read, so "pid > 0" is the sign of a primary that has
    // reported itself.
    qint64 pid = -1;
    QString socketPath;
};

// A missing file and an empty one both give an empty array, so callers can poll for a file that is
// not there yet.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Expects exactly three words, as in "primary 4321 /tmp/x/sock". A missing file or one read half
// written, such as "primary 43", has fewer, leaves pid at -1 and is simply read again by the
// polling caller.
PrimaryState readState(const QString &path)
{
    const QList<QByteArray> parts = readFile(path).trimmed().split(' ');
    PrimaryState state;
    if (parts.size() == 3 && parts[0] == "primary") {
        state.pid = parts[1].toLongLong();
        state.socketPath = QFile::decodeName(parts[2]);
    }
    return state;
}

// One frame of the instance socket, as a secondary writes it.
QByteArray messageFrame(quint32 instanceId, const QByteArray &payload)
{
    // A header of 16 bytes, then the payload: the four letters, then three big-endian 32-bit
    // numbers at offsets 4, 8 and 12. The last one is the payload's length, without the header.
    QByteArray out("OSM1", 4);
    out.resize(16);
    qToBigEndian<quint32>(2, out.data() + 4);
    qToBigEndian<quint32>(instanceId, out.data() + 8);
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), out.data() + 12);
    return out + payload;
}

} // namespace

// Each test makes its own temporary directory, builds an environment around it, starts probes with
// launch() or startPrimary(), and reads what they did from their output and from the files "state"
// and "out" in that directory. Processes given the same environment are meant to find each other.
class TestSingleApplication : public QObject
{
    Q_OBJECT

private:
    // A directory whose files the other user can create (its owner then).
    QString workDir(QTemporaryDir &dir, bool otherUser)
    {
        // Giving files away needs root. A failed chown answers an empty path, which a caller has
        // to check before using it as a directory.
        if (otherUser && ::chown(QFile::encodeName(dir.path()).constData(), kOtherUid, kOtherUid) != 0)
            return QString();
        return dir.path();
    }

    QProcessEnvironment environment(const QString &dir) const
    {
        // Starts from the real environment so that the probe still finds its libraries, then moves
        // HOME and the runtime directory into the test's own, which keeps tests apart from each
        // other and from programs of the user's session.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        env.insert(QStringLiteral("OSM_PROBE_OUT"), dir + QStringLiteral("/out"));
        env.insert(QStringLiteral("OSM_PROBE_STATE"), dir + QStringLiteral("/state"));
        return env;
    }

    std::unique_ptr<QProcess> launch(const QStringList &args, const QProcessEnvironment &env, bool otherUser = false)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        // Only the error output goes to the test's log; standard output stays in the process
        // object, where tests read the "secondary ..." line.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (otherUser) {
            // setpriv changes user, group and supplementary groups and then runs the probe in its
            // own place, so the process object goes on controlling the probe itself. The
            // environment is passed on unchanged.
            process->start(QStringLiteral("setpriv"), QStringList{kOtherUser, QStringLiteral("--regid=65534"),
                                                                  QStringLiteral("--clear-groups"), m_probe}
                                                          + args);
        } else {
            process->start(m_probe, args);
        }
        return process;
    }

    // Starts a primary and waits until it listens.
    std::unique_ptr<QProcess> startPrimary(const QProcessEnvironment &env, PrimaryState *state, bool otherUser = false)
    {
        auto process = launch({}, env, otherUser);
        const QString statePath = env.value(QStringLiteral("OSM_PROBE_STATE"));
        // Running as this side sees it too, not only as the probe's state says.
        process->waitForStarted(10000);
        (void)QTest::qWaitFor(
            [&] {
                *state = readState(statePath);
                // Also ends when the process is gone, because a start that became secondary writes
                // no state and would otherwise use up the ten seconds. The result is not judged
                // here: callers must check state->pid.
                return state->pid > 0 || process->state() == QProcess::NotRunning;
            },
            10000);
        return process;
    }

    // Asks with SIGTERM first and kills only after five seconds without an exit. A process that
    // has already ended is left alone, so this can be called in either case.
    void stop(QProcess *process)
    {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Why the other-user cases cannot run here; empty when they can.
    QString otherUserUnavailable() const
    {
        // Reads m_otherUserCanRun last, which initTestCase() sets only when the first two
        // conditions hold; the order therefore gives the true reason for the skip.
        if (::geteuid() != 0)
            return QStringLiteral("Needs root to start a process as another user (uid 65534).");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            return QStringLiteral("setpriv (util-linux) is not installed.");
        if (!m_otherUserCanRun)
            return QStringLiteral("User 65534 cannot execute the probe copied to a temporary directory.");
        return QString();
    }

    // Lives as long as the test object, since every test starts the one copy in it.
    QTemporaryDir m_binDir;
    QString m_probe;
    bool m_otherUserCanRun = false;

private slots:
    void initTestCase()
    {
        // A copy anyone can run, so that another user starts the very same executable.
        QVERIFY(m_binDir.isValid());
        // QTemporaryDir creates its directory for the owner alone, so without this another user
        // could not get to the copy inside.
        QVERIFY(::chmod(QFile::encodeName(m_binDir.path()).constData(), 0755) == 0);
        m_probe = m_binDir.filePath(QStringLiteral("singleinstance_probe"));
        QVERIFY(QFile::copy(QStringLiteral(OSM_SI_PROBE), m_probe));
        // The copy takes over the permissions of the built probe, which need not let others run
        // it.
        QVERIFY(::chmod(QFile::encodeName(m_probe).constData(), 0755) == 0);

        if (::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            // Runs "test -x" as the other user instead of looking at mode bits, so that a parent
            // directory closed to that user is noticed too. Any exit code but 0 leaves the flag
            // false and the cases are skipped.
            m_otherUserCanRun =
                QProcess::execute(QStringLiteral("setpriv"),
                                  {kOtherUser, QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                                   QStringLiteral("test"), QStringLiteral("-x"), m_probe})
                == 0;
        }
    }

    void secondStartHandsOverCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no arguments") << QStringList();
        QTest::newRow("link") << QStringList{QStringLiteral("zep://conexao/?code=abc&state=xyz")};
        QTest::newRow("show and link") << QStringList{QStringLiteral("-show"), QStringLiteral("zep://a"),
                                                      QStringLiteral("zep://b")};
        // Covers UTF-8 on the way from one process to the other, and blanks inside an argument.
        QTest::newRow("non-ASCII argument with blanks")
            << QStringList{QStringLiteral("zep://x/?nome=João da Conceição"), QStringLiteral("€")};
    }

    void secondStartHandsOverCommandLine()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QProcessEnvironment env = environment(dir.path());
        PrimaryState state;
        auto primary = startPrimary(env, &state);
        QVERIFY2(state.pid > 0, "the first start did not become primary");

        auto second = launch(args, env);
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // The pid shows that the secondary found this very primary, and the closing 1 that
        // sendMessage() reported success.
        QCOMPARE(second->readAllStandardOutput().trimmed(), "secondary " + QByteArray::number(state.pid) + " 1");

        const QByteArray expected = (QStringList{m_probe} + args).join(QLatin1Char(' ')).toUtf8() + '\n';
        // The primary writes the file in its own process and its own time, hence the polling.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(dir.filePath(QStringLiteral("out"))), expected, 5000);
        QCOMPARE(primary->state(), QProcess::Running);
        stop(primary.get());
    }

    void simultaneousFirstStartsElectOnePrimary()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        constexpr int kStarts = 6;
        std::vector<std::unique_ptr<QProcess>> starts;
        QStringList expectedLines;
        for (int i = 0; i < kStarts; ++i) {
            QProcessEnvironment env = environment(dir.path());
            // Each start gets its own state file, so that the winner can be matched with its
            // index. The file "out" stays shared.
            env.insert(QStringLiteral("OSM_PROBE_STATE"), dir.filePath(QStringLiteral("state%1").arg(i)));
            starts.push_back(launch({QStringLiteral("start-%1").arg(i)}, env));
        }

        const auto finished = [&starts] {
            int count = 0;
            for (const auto &start : starts)
                count += start->state() == QProcess::NotRunning ? 1 : 0;
            return count;
        };
        // Of six starts five must end, having handed over their line; the sixth stays in its event
        // loop. The macro runs the event loop between tries, which lets each process object notice
        // the exit.
        QTRY_COMPARE_WITH_TIMEOUT(finished(), kStarts - 1, 15000);
        int primaryIndex = -1;
        for (int i = 0; i < kStarts; ++i) {
            if (starts[i]->state() == QProcess::NotRunning) {
                QCOMPARE(starts[i]->exitStatus(), QProcess::NormalExit);
                QCOMPARE(starts[i]->exitCode(), 0);
                QVERIFY(starts[i]->readAllStandardOutput().startsWith("secondary "));
                expectedLines << m_probe + QStringLiteral(" start-%1").arg(i);
            } else {
                // Fails on a second running process, since the index is -1 only until the first
                // one is found.
                QCOMPARE(primaryIndex, -1);
                primaryIndex = i;
            }
        }
        QVERIFY2(primaryIndex >= 0, "no start stayed as primary");
        QVERIFY(readState(dir.filePath(QStringLiteral("state%1").arg(primaryIndex))).pid > 0);

        // The order in which messages arrive is open, so both sides are sorted. Duplicates are
        // kept, and a line delivered twice would make the lists differ.
        expectedLines.sort();
        const auto received = [&dir] {
            QStringList lines = QString::fromUtf8(readFile(dir.filePath(QStringLiteral("out"))))
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            lines.sort();
            return lines;
        };
        QTRY_COMPARE_WITH_TIMEOUT(received(), expectedLines, 5000);
        stop(starts[primaryIndex].get());
    }

    void startAfterKilledPrimaryBecomesPrimary()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QProcessEnvironment env = environment(dir.path());
        PrimaryState first;
        auto crashed = startPrimary(env, &first);
        QVERIFY(first.pid > 0);
        // SIGKILL gives the primary no chance to tidy up, so its socket file stays.
        crashed->kill();
        QVERIFY(crashed->waitForFinished(5000));
        QVERIFY2(QFileInfo::exists(first.socketPath), "the killed primary left no socket behind");

        // Otherwise startPrimary() would read the dead primary's state at once and take its pid
        // for the new one.
        QFile::remove(dir.filePath(QStringLiteral("state")));
        PrimaryState next;
        auto primary = startPrimary(env, &next);
        QVERIFY2(next.pid > 0, "the start after a killed primary did not become primary");
        QCOMPARE(next.pid, primary->processId());
        // The new primary must take over the leftover path; on another path, later starts could
        // not meet it.
        QCOMPARE(next.socketPath, first.socketPath);

        auto second = launch({QStringLiteral("zep://after-crash")}, env);
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(second->readAllStandardOutput().trimmed(), "secondary " + QByteArray::number(next.pid) + " 1");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(dir.filePath(QStringLiteral("out"))),
                                  (m_probe + QStringLiteral(" zep://after-crash\n")).toUtf8(), 5000);
        stop(primary.get());
    }

    void otherUserDoesNotReachPrimary_data()
    {
        QTest::addColumn<bool>("sharesRuntimeDir");
        QTest::newRow("own runtime directory") << false;
        QTest::newRow("pointed at the primary's runtime directory") << true;
    }

    void otherUserDoesNotReachPrimary()
    {
        QFETCH(bool, sharesRuntimeDir);
        if (const QString why = otherUserUnavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QTemporaryDir mine;
        QTemporaryDir theirs;
        QVERIFY(mine.isValid() && theirs.isValid());
        const QProcessEnvironment env = environment(mine.path());
        PrimaryState state;
        auto primary = startPrimary(env, &state);
        QVERIFY(state.pid > 0);

        // The other user has to own its directory, or its probe could not write the state file
        // there. The directory "mine" stays closed to it, also in the row that points its runtime
        // directory there.
        QProcessEnvironment otherEnv = environment(workDir(theirs, true));
        if (sharesRuntimeDir)
            otherEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), mine.path());
        PrimaryState otherState;
        auto other = startPrimary(otherEnv, &otherState, true);
        QVERIFY2(otherState.pid > 0, "the other user's start did not become its own primary");
        QVERIFY(otherState.socketPath != state.socketPath);
        QCOMPARE(other->state(), QProcess::Running);

        // A fixed wait on purpose: nothing may reach the primary meanwhile.
        QTest::qWait(200);
        // The primary creates this file with its first message, so its absence means that none
        // came.
        QVERIFY(!QFileInfo::exists(mine.filePath(QStringLiteral("out"))));
        stop(other.get());
        stop(primary.get());
    }

    void primaryChecksPeerUser_data()
    {
        QTest::addColumn<bool>("primaryIsOtherUser");
        QTest::newRow("same user, frame split in three writes") << false;
        QTest::newRow("other user is refused") << true;
    }

    // Root can reach any socket, so it plays the intruder against a primary
    // of another user; the same client against its own user's primary shows
    // the frame itself is fine.
    void primaryChecksPeerUser()
    {
        QFETCH(bool, primaryIsOtherUser);
        if (primaryIsOtherUser)
            if (const QString why = otherUserUnavailable(); !why.isEmpty())
                QSKIP(qPrintable(why));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString work = workDir(dir, primaryIsOtherUser);
        QVERIFY(!work.isEmpty());
        PrimaryState state;
        auto primary = startPrimary(environment(work), &state, primaryIsOtherUser);
        QVERIFY(state.pid > 0);

        QLocalSocket socket;
        // Connects to the socket directly, without SingleApplication on this side, so that only
        // the primary's own check decides.
        socket.connectToServer(state.socketPath);
        QVERIFY2(socket.waitForConnected(5000), qPrintable(socket.errorString()));
        const QByteArray payload = "zep://intruder/?x=1";
        const QByteArray data = messageFrame(7, payload);
        // Cut inside the header and inside the payload.
        for (const QByteArray &piece : {data.left(10), data.mid(10, 10), data.mid(20)}) {
            // A primary that refuses the peer may hang up before all pieces are sent; there is
            // nothing more to write then.
            if (socket.state() != QLocalSocket::ConnectedState)
                break;
            socket.write(piece);
            socket.waitForBytesWritten(1000);
            // A fixed pause on purpose: the primary holds part of a frame
            // while nothing more comes.
            QTest::qWait(50);
        }

        QByteArray answer;
        QDeadlineTimer deadline(3000);
        // Ends with the first answer, a closed connection or after three seconds; the short waits
        // inside let each condition be looked at again.
        while (answer.isEmpty() && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
            socket.waitForReadyRead(100);
            answer += socket.readAll();
        }
        const QString out = work + QStringLiteral("/out");
        if (primaryIsOtherUser) {
            QVERIFY(answer.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 3000);
            // A fixed wait on purpose: nothing of the refused frame may be
            // handed on meanwhile.
            QTest::qWait(200);
            QVERIFY(readFile(out).isEmpty());
        } else {
            // A complete frame is answered with this one byte, and the payload reaches the
            // application whole, without its header.
            QCOMPARE(answer, QByteArray(1, '\x06'));
            QTRY_COMPARE_WITH_TIMEOUT(readFile(out), payload + '\n', 5000);
        }
        QCOMPARE(primary->state(), QProcess::Running);
        stop(primary.get());
    }
};

// The test itself needs only an event loop; the probes it starts bring their own application
// object.
QTEST_GUILESS_MAIN(TestSingleApplication)
#include "tst_singleapplication.moc"
