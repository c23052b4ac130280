#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Opens or creates "signer-zep.db" on Qt's default connection.
class Database
{
public:
    explicit Database(QSqlDatabase &handle) : m_handle(handle) {}

    // True when the file was created by this call.
    bool openDatabase();
    bool connectDatabase(const QString &path);
    // Creates the five tables and the settings rows; answers whether every
    // statement succeeded.
    bool createDatabase(const QString &path);
    void migrateDatabase();

    static QString databasePath();
    // The table definitions, in creation order: certificate, configuration,
    // signature, token, connection.
    static QStringList tableStatements();
    static QString connectionStatement();

private:
    QSqlDatabase &m_handle;
};
