#include "dao/database.h"

#include "core/logging.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

namespace {

// Directories also need the execute bit, which openDatabase adds, since on Unix a directory cannot
// be entered without it.
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString certificateStatement()
{
    // The second text of each pair carries the punctuation too: a comma after each column and the
    // closing bracket after pkey. A column added at the end must take over that bracket. The
    // UNIQUE serial is what makes a repeated import fail.
    const char *columns[][2] = {
        {"id", " INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,"},
        {"serial", " TEXT NOT NULL UNIQUE,"},
        {"certificate", " TEXT NOT NULL,"},
        {"identifier", " TEXT NOT NULL,"},
        {"common_name", " TEXT NOT NULL,"},
        {"validity", " DATE NOT NULL,"},
        {"subject", " TEXT NOT NULL,"},
        {"type", " TEXT NOT NULL,"},
        {"issuer", " TEXT NOT NULL,"},
        {"token_serial", " TEXT NOT NULL,"},
        {"token_driver", " TEXT NOT NULL,"},
        {"psc", " TEXT NOT NULL,"},
        {"warnexpiring", " BOOL,"},
        {"pkey", " TEXT)"},
    };
    QString text = QStringLiteral("CREATE TABLE 'certificate' ( ");
    for (const auto &column : columns)
        text += QLatin1String(column[0]) + QLatin1String(column[1]);
    return text;
}

// The key column is named twice, in its definition and in PRIMARY KEY, and both come from %2. With
// "token" and "serial" the table is called token and allows one row per serial.
QString keyedStatement(const char *table, const char *key)
{
    return QStringLiteral("CREATE TABLE %1 ( created DATE NOT NULL, validity DATE NOT NULL, %2 TEXT NOT NULL, "
                          "access_token TEXT, PRIMARY KEY(%2) )")
        .arg(QLatin1String(table), QLatin1String(key));
}

} // namespace

QString Database::databasePath()
{
    return homeDir() + QStringLiteral("/signer-zep.db");
}

// Creation and migration must use the same text, and createDatabase also compares against it to
// recognise this one statement.
QString Database::connectionStatement()
{
    return keyedStatement("connection", "code");
}

QStringList Database::tableStatements()
{
    return {certificateStatement(),
            QStringLiteral("create table configuration (configuration_name varchar(256), "
                           "configuration_value varchar(256))"),
            QStringLiteral("CREATE TABLE signature ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,"
                           "file_type TEXT NOT NULL, sign_date DATE NOT NULL, company TEXT NOT NULL, "
                           "details TEXT NOT NULL)"),
            keyedStatement("token", "serial"), connectionStatement()};
}

// Answers true when there was no database file at the start, even if creating one then failed, and
// false when a file was already there.
bool Database::openDatabase()
{
    const QString path = databasePath();
    qInfo() << "Database Path: " << path;
    if (QFileInfo(path).isFile()) {
        qInfo() << "Database already exists. Opening it now.";
        connectDatabase(path);
        return false;
    }
    const QString home = homeDir();
    // mkdir creates only the last level, so the parent must exist. Permissions are set only on a
    // directory made here; an existing one keeps its own.
    if (!QDir(home).exists() && QDir().mkdir(home))
        QFile::setPermissions(home, kOwnerOnly | QFileDevice::ExeOwner);

    // Built under a temporary name and moved into place only when complete,
    // so that an interrupted creation never passes for a finished database.
    const QString building = path + QStringLiteral(".creating");
    // Clears what an interrupted run left behind; its tables would make the CREATE statements
    // fail.
    QFile::remove(building);
    const bool created = createDatabase(building);
    // createDatabase has closed the file by now, which Windows requires for the rename.
    // QFile::rename does not overwrite, so a database that appeared in the meantime stays.
    if (created && QFile::rename(building, path)) {
        connectDatabase(path);
    } else {
        QFile::remove(building);
        qCritical() << "Database creation failed; nothing was kept";
        // Opened read-only so that no empty file takes the database's place.
        m_handle.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        connectDatabase(path);
        // Connect options stay with the connection, so without this reset a later open would be
        // read-only as well.
        m_handle.setConnectOptions(QString());
    }
    return true;
}

bool Database::connectDatabase(const QString &path)
{
    // Adding a connection under a name already in use would replace it and invalidate the queries
    // made on it, so the existing one is fetched instead, without opening it.
    if (!QSqlDatabase::contains(QLatin1String(QSqlDatabase::defaultConnection)))
        m_handle = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    else
        m_handle = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    // A new file name only takes effect at the next open, so the connection has to be closed
    // first.
    if (m_handle.isOpen())
        m_handle.close();
    m_handle.setDatabaseName(path);
    const bool opened = m_handle.open();
    if (!opened) {
        qDebug() << "Couldn't open database";
        qDebug() << m_handle.lastError().text();
    }
    migrateDatabase();
    return opened;
}

bool Database::createDatabase(const QString &path)
{
    bool complete = connectDatabase(path);
    QFile::setPermissions(path, kOwnerOnly);
    qInfo() << "Creating new database";

    const QStringList statements = tableStatements();
    for (const QString &statement : statements) {
        QSqlQuery query(m_handle);
        // The connection table exists already: the migration made it.
        if (!query.exec(statement) && statement != connectionStatement())
            complete = false;
    }
    const QString rows[][2] = {
        {QStringLiteral("save_password_duration_in_minutes"), QStringLiteral("5")},
        {QStringLiteral("n_historico"), QStringLiteral("15")},
        {QStringLiteral("host"), QStringLiteral(OSM_DEFAULT_HOST)},
        {QStringLiteral("update_option"), QStringLiteral("Automatic")},
        {QStringLiteral("proxy_host"), QStringLiteral("")},
        {QStringLiteral("proxy_port"), QStringLiteral("")},
        {QStringLiteral("manual_proxy"), QStringLiteral("false")},
        {QStringLiteral("anonymous_user"), QStringLiteral("false")},
        {QStringLiteral("signature_folder"), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)},
    };
    for (const auto &row : rows) {
        QSqlQuery query(m_handle);
        query.prepare(
            QStringLiteral("INSERT INTO configuration (configuration_name, configuration_value) VALUES (?, ?)"));
        query.addBindValue(row[0]);
        query.addBindValue(row[1].isNull() ? QStringLiteral("") : row[1]);
        if (!query.exec())
            complete = false;
    }
    qInfo() << "Database created";
    m_handle.close();
    return complete;
}

void Database::migrateDatabase()
{
    // Runs at each connect and does nothing once the table exists. On a new file it acts before
    // createDatabase reaches its own statements, which is why that function tolerates one failure.
    if (m_handle.tables(QSql::AllTables).contains(QStringLiteral("connection")))
        return;
    qInfo() << "Table connection doesn't exist. Creating it now.";
    QSqlQuery query(m_handle);
    query.exec(connectionStatement());
}
