/*
 * Runs Database::openDatabase() against real SQLite files under the test home and checks what is
 * on disk, in the schema and in the log afterwards. The tests share one handle and one list of
 * captured log lines, and each calls reset() first, so none depends on what another left behind.
 * The result of openDatabase() tells whether a database file was missing at the start, not whether
 * opening worked: it is true for a fresh home and false when a file was found.
 */
#include "logcapture.h"
#include "testhome.h"
#include "core/logging.h"
#include "dao/database.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

namespace {

// A reference to the capture's own list, so clearing it here really empties the log and later
// lines show up without another call.
QStringList &capturedLines = LogCapture::lines();

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Lists the tables as "name|sql", sorted by name so that the result can be compared by index.
// sqlite_sequence is left out because SQLite adds it by itself for AUTOINCREMENT columns.
QStringList schema(const QString &path)
{
    QStringList statements;
    {
        // A named connection of its own leaves the default one, which the tests use through
        // m_handle, untouched.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "inspect");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' "
                        "ORDER BY name",
                        db);
        while (query.next())
            statements << query.value(0).toString() + "|" + query.value(1).toString();
    }
    // Qt wants no QSqlDatabase or QSqlQuery on a connection when it is removed, hence the inner
    // block that ends their lives first.
    QSqlDatabase::removeDatabase("inspect");
    return statements;
}

} // namespace

class DatabaseTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;

    void reset()
    {
        // Closed before the home goes away, since an open SQLite file may resist deletion or live
        // on without a name. For the first test the handle is still invalid and isOpen() is false.
        if (m_handle.isOpen())
            m_handle.close();
        TestHome::remove();
        capturedLines.clear();
    }

private slots:
    void initTestCase() { LogCapture::install(); }

    void freshDatabase()
    {
        reset();
        QVERIFY(!QDir(homeDir()).exists());
        QVERIFY(Database(m_handle).openDatabase());
        const QString path = Database::databasePath();
        QVERIFY(QFileInfo(path).isFile());
        QVERIFY(!QFile::exists(path + ".creating"));
        // The mask keeps just the group and other read bits, so the comparison passes when neither
        // is set, whatever the owner may do.
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());

        const QStringList expected{
            "certificate|CREATE TABLE 'certificate' ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,serial "
            "TEXT NOT NULL UNIQUE,certificate TEXT NOT NULL,identifier TEXT NOT NULL,common_name TEXT NOT "
            "NULL,validity DATE NOT NULL,subject TEXT NOT NULL,type TEXT NOT NULL,issuer TEXT NOT NULL,token_serial "
            "TEXT NOT NULL,token_driver TEXT NOT NULL,psc TEXT NOT NULL,warnexpiring BOOL,pkey TEXT)",
            "configuration|CREATE TABLE configuration (configuration_name varchar(256), configuration_value "
            "varchar(256))",
            "connection|CREATE TABLE connection ( created DATE NOT NULL, validity DATE NOT NULL, code TEXT NOT "
            "NULL, access_token TEXT, PRIMARY KEY(code) )",
            "signature|CREATE TABLE signature ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,file_type "
            "TEXT NOT NULL, sign_date DATE NOT NULL, company TEXT NOT NULL, details TEXT NOT NULL)",
            "token|CREATE TABLE token ( created DATE NOT NULL, validity DATE NOT NULL, serial TEXT NOT NULL, "
            "access_token TEXT, PRIMARY KEY(serial) )"};
        // SQLite keeps "create table" as typed; compare without letter case of the keyword only.
        QStringList actual = schema(path);
        // A failed QCOMPARE leaves the test here, so the loop never indexes past the end of the
        // shorter list.
        QCOMPARE(actual.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(actual[i].replace("create table", "CREATE TABLE"), expected[i]);

        // No connection is named, so this runs on the default one, which openDatabase() must have
        // left open. Ordering by rowid gives the order of insertion.
        QSqlQuery rows("SELECT configuration_name, configuration_value, typeof(configuration_value) FROM "
                       "configuration ORDER BY rowid");
        QStringList names, values;
        while (rows.next()) {
            names << rows.value(0).toString();
            values << rows.value(1).toString();
            // toString() gives an empty string for NULL too; typeof is what proves that the empty
            // proxy values are stored as text.
            QCOMPARE(rows.value(2).toString(), QString("text"));
        }
        QCOMPARE(names,
                 (QStringList{"save_password_duration_in_minutes", "n_historico", "host", "update_option", "proxy_host",
                              "proxy_port", "manual_proxy", "anonymous_user", "signature_folder"}));
        QCOMPARE(values.mid(0, 2), (QStringList{"5", "15"}));
        QCOMPARE(values[2], QString(OSM_DEFAULT_HOST));
        QCOMPARE(values.mid(3, 5), (QStringList{"Automatic", "", "", "false", "false"}));
        QCOMPARE(values[8], QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));

        const QString log = capturedLines.join('\n');
        QVERIFY(log.contains("Database Path: "));
        QCOMPARE(log.count("Table connection doesn't exist. Creating it now."), 1);
        QVERIFY(log.indexOf("Creating new database") < log.indexOf("Database created"));
    }

    void existingDatabaseUntouched()
    {
        reset();
        QVERIFY(Database(m_handle).openDatabase());
        m_handle.close();
        // Both hashes are taken with the handle closed, when SQLite has no write pending on the
        // file.
        const QByteArray before = fileHash(Database::databasePath());
        capturedLines.clear();
        QVERIFY(!Database(m_handle).openDatabase());
        m_handle.close();
        QCOMPARE(fileHash(Database::databasePath()), before);
        // Exactly two lines: reopening a complete database must not report creating any table.
        QCOMPARE(capturedLines.size(), 2);
        QVERIFY(capturedLines[0].startsWith("Database Path: "));
        QCOMPARE(capturedLines[1], QString("Database already exists. Opening it now."));
    }

    void missingConnectionTableMigrated()
    {
        reset();
        QVERIFY(Database(m_handle).openDatabase());
        QSqlQuery("DROP TABLE connection");
        // This row is the witness that adding the missing table keeps the data of the others.
        QSqlQuery("INSERT INTO signature (file_type, sign_date, company, details) VALUES ('PDF', 'd', 'c', 'x')");
        m_handle.close();
        capturedLines.clear();
        QVERIFY(!Database(m_handle).openDatabase());
        QVERIFY(capturedLines.contains("Table connection doesn't exist. Creating it now."));
        QVERIFY(m_handle.tables().contains("connection"));
        QSqlQuery count("SELECT COUNT(*) FROM signature");
        QVERIFY(count.next());
        QCOMPARE(count.value(0).toInt(), 1);
        m_handle.close();
        QVERIFY(schema(Database::databasePath()).contains("connection|" + Database::connectionStatement()));
    }

    // A creation that cannot finish leaves nothing that a later start would
    // take for a complete database.
    void failedCreationLeavesNoDatabase()
    {
        reset();
        QDir().mkpath(homeDir());
        // A non-empty directory under the working name: no file can be created there, and a plain
        // file removal cannot clear it.
        QDir().mkpath(Database::databasePath() + ".creating/blocker");
        // True although nothing was created, since no database file existed; the checks below are
        // what show the failure.
        QVERIFY(Database(m_handle).openDatabase());
        QVERIFY(!QFile::exists(Database::databasePath()));
        QVERIFY(!m_handle.isOpen());
        m_handle.close();
        QDir(Database::databasePath() + ".creating").removeRecursively();
        QVERIFY(Database(m_handle).openDatabase());
        QVERIFY(QFileInfo(Database::databasePath()).isFile());
    }
};

QTEST_GUILESS_MAIN(DatabaseTest)
#include "tst_database.moc"
