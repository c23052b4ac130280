/*
 * Checks the log's line format, file names, clean-up of old files, and the handler that writes
 * Qt's messages to the day's file. The pure functions take their date as an argument and are
 * tested with fixed ones, while the handler is tested by sending messages and reading today's file
 * back. The order of the cases matters: Config is first created in
 * filteringBeforeAndAfterConfig(), and from then on debug and warning lines depend on log_debug.
 */
#include "testhome.h"
#include "core/config.h"
#include "core/logging.h"
#include "dao/database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

// SIGNER_ZEP_HOME is set by the test's environment, so logsDir() is its "logs".
class LoggingTest : public QObject
{
    Q_OBJECT

    QString todayFile() const { return logsDir() + "/" + logFileName(QDate::currentDate()); }

    // Reads through a second file object while the handler still has the file open, so a line is
    // seen only if the handler has already passed it on to the system. A file that cannot be
    // opened gives an empty string.
    QString readToday() const
    {
        QFile file(todayFile());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

private slots:
    void initTestCase()
    {
        TestHome::reset();
        QVERIFY(QDir(logsDir()).exists());
        // The mask picks the read rights of group and others, and an empty result means that
        // neither may read the folder.
        QCOMPARE(QFile::permissions(logsDir()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        qInstallMessageHandler(logMessageHandler);
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("debug") << int(QtDebugMsg) << "[2026.12.19 23:05:09] Debug: texto";
        QTest::newRow("info") << int(QtInfoMsg) << "[2026.12.19 23:05:09] Info: texto";
        QTest::newRow("warning") << int(QtWarningMsg) << "[2026.12.19 23:05:09] Warning: texto";
        QTest::newRow("critical") << int(QtCriticalMsg) << "[2026.12.19 23:05:09] Critical: texto";
        // Formatted directly, because sending a real fatal message would end the test program.
        QTest::newRow("fatal") << int(QtFatalMsg) << "[2026.12.19 23:05:09] Fatal: texto";
    }

    // The type travels through the table as an int and is cast back here. The fixed time has a
    // one-digit minute and second, so the padding to 05 and 09 is checked as well.
    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, expected);
        const QDateTime when(QDate(2026, 12, 19), QTime(23, 5, 9));
        QCOMPARE(formatLogLine(QtMsgType(type), "texto", when), expected);
    }

    void fileNamePerDay()
    {
        // Year, month and day with leading zeros make the names sort by date, which the clean-up
        // cases below rely on.
        QCOMPARE(logFileName(QDate(2026, 12, 19)), QString("logFile.2026-12-19.log"));
        QCOMPARE(logFileName(QDate(2026, 12, 20)), QString("logFile.2026-12-20.log"));
    }

    void writtenInUtf8WithStreamSpacing()
    {
        // The stream adds a space between items and quotes around a QString, hence two spaces and
        // the quotes in the expected line.
        qInfo() << "Report path: " << QString("/tmp/relatório");
        const QString content = readToday();
        QVERIFY2(content.contains("] Info: Report path:  \"/tmp/relatório\"\n"), qPrintable(content));
        QCOMPARE(QFile::permissions(todayFile()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        // The file is read without text translation, so a carriage return would show up here.
        QVERIFY(!content.contains('\r'));
    }

    // The handler keeps the day's file open between lines: one removed
    // meanwhile is made again, owner-only, by the next line, not written
    // past its removal.
    void removedFileIsMadeAgain()
    {
        qInfo() << "before-removal";
        QVERIFY(QFile::exists(todayFile()));
        QVERIFY(QFile::remove(todayFile()));
        // This line has to notice that the file is gone. Writing on to the old open file would
        // succeed and leave nothing to read.
        qInfo() << "after-removal";
        const QString content = readToday();
        QVERIFY2(content.contains("Info: after-removal\n"), qPrintable(content));
        QVERIFY(!content.contains("before-removal"));
        QCOMPARE(QFile::permissions(todayFile()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    // Before Config exists every line is written; after, debug and warning
    // lines only while log_debug is on.
    void filteringBeforeAndAfterConfig()
    {
        qDebug() << "debug-before-config";
        qWarning() << "warning-before-config";
        QSqlDatabase handle;
        // Config reads its settings from the database, so that is opened before the first
        // instance() call.
        Database(handle).openDatabase();
        Config *config = Config::instance();
        QVERIFY(!config->logDebug());
        qDebug() << "debug-after-config";
        qWarning() << "warning-after-config";
        qInfo() << "info-after-config";
        qCritical() << "critical-after-config";
        config->setLogDebug(true);
        qDebug() << "debug-with-log-debug";
        // Switched off again so that the later case runs with the default.
        config->setLogDebug(false);

        const QString content = readToday();
        QVERIFY(content.contains("Debug: debug-before-config"));
        QVERIFY(content.contains("Warning: warning-before-config"));
        // Construction's own debug lines pass: the object is not published yet.
        QVERIFY(content.contains("Debug: Set config value:  \"host\""));
        QVERIFY(!content.contains("debug-after-config"));
        QVERIFY(!content.contains("warning-after-config"));
        QVERIFY(content.contains("Info: info-after-config"));
        QVERIFY(content.contains("Critical: critical-after-config"));
        QVERIFY(content.contains("Debug: debug-with-log-debug"));
    }

    // The limit is the day one month before now: files of that day stay and earlier ones go. The
    // expected lists are what comparing names with the limit's file name gives, so app.log sorts
    // before it and goes, while z.log and notes.txt sort after it and stay.
    void oldLogRemoval_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("kept");
        const QStringList marchFiles{"logFile.2026-02-27.log",
                                     "logFile.2026-02-28.log",
                                     "logFile.2026-03-01.log",
                                     "app.log",
                                     "z.log",
                                     "notes.txt"};
        // A month before 31 March would be 31 February, which is cut back to the 28th.
        QTest::newRow("31 March: limit is the end of February")
            << QDateTime(QDate(2026, 3, 31), QTime(10, 0)) << marchFiles
            << QStringList{"logFile.2026-02-28.log", "logFile.2026-03-01.log", "notes.txt", "z.log"};
        // In a leap year the same step ends on the 29th, so the file of the 28th goes.
        QTest::newRow("leap year, 31 March 2028")
            << QDateTime(QDate(2028, 3, 31), QTime(0, 0))
            << QStringList{"logFile.2028-02-28.log", "logFile.2028-02-29.log"} << QStringList{"logFile.2028-02-29.log"};
        QTest::newRow("19 December: the day a month ago stays")
            << QDateTime(QDate(2026, 12, 19), QTime(8, 0))
            << QStringList{"logFile.2026-11-18.log", "logFile.2026-11-19.log", "logFile.2026-12-19.log"}
            << QStringList{"logFile.2026-11-19.log", "logFile.2026-12-19.log"};
        // From 15 January 2027 the limit is 15 December 2026, so the year has to step back too.
        QTest::newRow("January reaches back into the year before")
            << QDateTime(QDate(2027, 1, 15), QTime(8, 0))
            << QStringList{"logFile.2026-12-14.log", "logFile.2026-12-15.log"} << QStringList{"logFile.2026-12-15.log"};
    }

    void oldLogRemoval()
    {
        QFETCH(QDateTime, now);
        QFETCH(QStringList, files);
        QFETCH(QStringList, kept);
        QTemporaryDir dir;
        // The files are empty and made just now, so their own times cannot decide; only the names
        // can.
        for (const QString &name : files) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        removeOldLogs(dir.path(), now);
        QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        // Sorted to match the listing, which comes back by name.
        kept.sort();
        QCOMPARE(left, kept);
    }
};

// No Config is created here, since the filtering case needs to log before there is one.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LoggingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logging.moc"
