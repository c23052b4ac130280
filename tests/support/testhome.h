#pragma once

#include "core/config.h"
#include "core/logging.h"
#include "dao/database.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>

// The test's own home (SIGNER_ZEP_HOME, which CTest sets per test).
namespace TestHome {

// Empties the home and makes it again, with its logs folder. Without the
// variable the home is the current directory (a build or source tree, for a
// test started by hand): nothing is removed then.
inline void reset()
{
    if (qEnvironmentVariableIsEmpty("SIGNER_ZEP_HOME"))
        qFatal("SIGNER_ZEP_HOME is not set: the test would empty the current directory as its home");
    QDir(homeDir()).removeRecursively();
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

// The same with Config made anew, for tests that start over several times.
inline Config *freshConfig(QSqlDatabase &handle)
{
    if (handle.isOpen())
        handle.close();
    reset();
    Config::resetForTests();
    QFile::remove(Database::databasePath());
    Database(handle).openDatabase();
    return Config::instance();
}

} // namespace TestHome
