#pragma once

#include "core/config.h"
#include "core/logging.h"
#include "dao/database.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

// The test's own home (SIGNER_ZEP_HOME, which CTest sets per test).
namespace TestHome {

// Removes the home with all in it. Without the variable the home is the
// current directory (a build or source tree, for a test started by hand):
// the test stops then, and nothing is removed.
inline void remove()
{
    if (qEnvironmentVariableIsEmpty("SIGNER_ZEP_HOME"))
        qFatal("SIGNER_ZEP_HOME is not set: the test would empty the current directory as its home");
    QDir(homeDir()).removeRecursively();
}

// Empties the home and makes it again, with its logs folder.
inline void reset()
{
    remove();
    QDir().mkpath(homeDir());
    ensureLogsDir();
}

// An empty home whose database is opened (created) on handle, Qt's default
// connection, and Config loaded from it.
inline Config *open(QSqlDatabase &handle)
{
    reset();
    Database(handle).openDatabase();
    return Config::instance();
}

// A setting's text as the configuration table stores it, "<no row>"
// without a row.
inline QString storedSetting(const QString &key)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT configuration_value FROM configuration WHERE configuration_name = ?"));
    query.addBindValue(key);
    if (!query.exec() || !query.next())
        return QStringLiteral("<no row>");
    return query.value(0).toString();
}

// Config made anew as a restart of the application reads it, from the
// database as it stands.
inline Config *restartConfig()
{
    Config::resetForTests();
    return Config::instance();
}

// A new, empty database in the home as it is (its logs stay), opened on
// handle, and Config made anew from it.
inline Config *freshDatabase(QSqlDatabase &handle)
{
    Config::resetForTests();
    if (handle.isOpen())
        handle.close();
    QFile::remove(Database::databasePath());
    Database(handle).openDatabase();
    return Config::instance();
}

// The same in an empty home, for tests that start over several times.
inline Config *freshConfig(QSqlDatabase &handle)
{
    if (handle.isOpen())
        handle.close();
    reset();
    return freshDatabase(handle);
}

} // namespace TestHome
