// The crash reporter in a child process that dies on purpose.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Each test starts OSM_CRASH_PROBE with a dump directory and a way to die, then judges from
// outside, by the exit status and the files left behind.
class TestQBreakpadHandler : public QObject
{
    Q_OBJECT

private slots:
    void fatalSignalLeavesOneDump_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("raised SIGSEGV") << "raise-segv" << int(SIGSEGV) << "SIGSEGV";
        // A real fault rather than a raised signal, yet the dump must look the same as in the row
        // above.
        QTest::newRow("null pointer write") << "null-write" << int(SIGSEGV) << "SIGSEGV";
        QTest::newRow("abort") << "abort" << int(SIGABRT) << "SIGABRT";
        QTest::newRow("SIGFPE") << "raise-fpe" << int(SIGFPE) << "SIGFPE";
        QTest::newRow("SIGBUS") << "raise-bus" << int(SIGBUS) << "SIGBUS";
        QTest::newRow("SIGILL") << "raise-ill" << int(SIGILL) << "SIGILL";
    }

    void fatalSignalLeavesOneDump()
    {
        QFETCH(QString, how);
        QFETCH(int, signal);
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral(OSM_CRASH_PROBE), {dir.path(), how});
        QVERIFY(child.waitForStarted(10000));
        // Read while the child runs, because QProcess answers 0 for the id of a finished process.
        const qint64 pid = child.processId();
        QVERIFY(child.waitForFinished(10000));
        // Still killed by the signal itself, not turned into an ordinary exit.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // On Unix QProcess gives the signal's number as the exit code of a crashed child.
        QCOMPARE(child.exitCode(), signal);

        const QStringList dumps = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(dumps.size(), 1);
        // The last number must be the child's pid: for pid 4321, crash-17-4321.dmp matches and
        // crash-17-99.dmp does not.
        QVERIFY2(QRegularExpression(QStringLiteral("^crash-\\d+-%1\\.dmp$").arg(pid)).match(dumps.first()).hasMatch(),
                 qPrintable(dumps.first()));

        QFile file(dir.filePath(dumps.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The number and the name must agree and open the file; the abort row expects "signal: 6
        // SIGABRT" on Linux.
        QVERIFY2(text.startsWith(QStringLiteral("Osmirandel crash dump\nsignal: %1 %2\n").arg(signal).arg(name)),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("\npid: %1\n").arg(pid)));
        QVERIFY2(QRegularExpression(QStringLiteral("\ntime: \\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z\n"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        // The trailing Z makes this a UTC time, so it is compared with the UTC clock; the minute
        // allows for a slow run.
        const QDateTime stamp = QDateTime::fromString(
            QRegularExpression(QStringLiteral("time: (\\S+)")).match(text).captured(1), Qt::ISODate);
        QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        // The backtrace reaches into the probe's own code.
        const int trace = text.indexOf(QStringLiteral("\nbacktrace:\n"));
        QVERIFY(trace > 0);
        // Searched only from the backtrace on, so that the name appearing earlier in the dump does
        // not count.
        QVERIFY2(text.mid(trace).contains(QStringLiteral("osm_crash_probe")), qPrintable(text));
    }

    void missingDumpDirectoryStillEndsByTheSignal()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The path is only composed, not created. The handler has nowhere to write, and must
        // neither hang, exit normally nor create the directory.
        const QString missing = dir.filePath(QStringLiteral("not-there"));
        QProcess child;
        child.start(QStringLiteral(OSM_CRASH_PROBE), {missing, QStringLiteral("raise-segv")});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), int(SIGSEGV));
        QVERIFY(!QFileInfo::exists(missing));
    }
};

QTEST_GUILESS_MAIN(TestQBreakpadHandler)
#include "tst_qbreakpadhandler.moc"
