#pragma once

#include "core/config.h"
#include "core/logging.h"
#include "dao/database.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>

// A fresh home directory and database, and Config loaded from it.
inline Config *freshServiceConfig(QSqlDatabase &handle)
{
    QDir(homeDir()).removeRecursively();
    QDir().mkpath(homeDir());
    ensureLogsDir();
    Config::resetForTests();
    if (handle.isOpen())
        handle.close();
    QFile::remove(Database::databasePath());
    Database(handle).openDatabase();
    return Config::instance();
}

#include <QTextDocumentFragment>

// The popup's body is rich text; the plain words the user reads.
inline QString plainText(const QString &richText)
{
    return QTextDocumentFragment::fromHtml(richText).toPlainText();
}
