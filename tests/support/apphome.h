#pragma once

#include "core/logging.h"
#include "dao/certificatedao.h"
#include "dao/database.h"

#include <QDir>
#include <QFile>
#include <QPair>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>

// A home of its own for starting the real application in tests: database,
// logs, user data, runtime folder and certificate store in one temporary
// folder, and no smart-card service.
class AppHome
{
public:
    AppHome()
    {
        QDir().mkpath(runDir());
        QFile::setPermissions(runDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString path() const { return m_dir.path(); }
    QString runDir() const { return m_dir.path() + QStringLiteral("/run"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SIGNER_ZEP_HOME"), path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), path() + QStringLiteral("/xdg"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runDir());
        env.insert(QStringLiteral("OSMIRANDEL_PLATFORM_ROOT"), path() + QStringLiteral("/platform"));
        env.insert(QStringLiteral("PCSCLITE_CSOCK_NAME"), path() + QStringLiteral("/no-pcscd.sock"));
        return env;
    }

    // This process reads and writes the same home (database, store).
    void useInThisProcess() const
    {
        qputenv("SIGNER_ZEP_HOME", QFile::encodeName(path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(path() + QStringLiteral("/xdg")));
        qputenv("OSMIRANDEL_PLATFORM_ROOT", QFile::encodeName(path() + QStringLiteral("/platform")));
    }

    // Opens (creating it the application's way when missing) the database
    // and gives each key one row with its value; more statements and rows of
    // the certificate table may follow.
    bool seed(const QList<QPair<QString, QString>> &settings, const QStringList &statements = {},
              const QList<CertificateDAO> &certificates = {}) const
    {
        useInThisProcess();
        bool ok = true;
        {
            QSqlDatabase handle;
            Database(handle).openDatabase();
            for (const auto &setting : settings) {
                QSqlQuery remove(handle);
                remove.prepare(QStringLiteral("DELETE FROM configuration WHERE configuration_name = ?"));
                remove.addBindValue(setting.first);
                QSqlQuery insert(handle);
                insert.prepare(QStringLiteral("INSERT INTO configuration VALUES (?, ?)"));
                insert.addBindValue(setting.first);
                insert.addBindValue(setting.second);
                ok = remove.exec() && insert.exec() && ok;
            }
            for (const QString &statement : statements)
                ok = QSqlQuery(handle).exec(statement) && ok;
            for (const CertificateDAO &certificate : certificates)
                ok = CertificateDAO::insert(certificate) && ok;
            handle.close();
        }
        QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
        return ok;
    }

    // The rows that a query over the application's database answers, each a
    // list of its columns, read on a connection of this process's own while
    // the application may hold the file open.
    QList<QVariantList> rows(const QString &query) const
    {
        QList<QVariantList> found;
        const QString name = QStringLiteral("apphome-reader");
        {
            QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            reader.setDatabaseName(path() + QStringLiteral("/signer-zep.db"));
            reader.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
            if (reader.open()) {
                QSqlQuery select(reader);
                if (select.exec(query)) {
                    while (select.next()) {
                        QVariantList columns;
                        for (int i = 0; i < select.record().count(); ++i)
                            columns << select.value(i);
                        found << columns;
                    }
                }
            }
            reader.close();
        }
        QSqlDatabase::removeDatabase(name);
        return found;
    }

    // The application's log files, all days together.
    QString logText() const { return logFiles(QStringLiteral("*.log")); }
    // The reports of the application's crash handler.
    QString crashDumps() const { return logFiles(QStringLiteral("crash-*.dmp")); }

    void clearLogs() const
    {
        for (const QFileInfo &info : QDir(logs()).entryInfoList({QStringLiteral("*.log")}, QDir::Files))
            QFile::remove(info.filePath());
    }

private:
    QString logs() const { return path() + QStringLiteral("/logs"); }

    QString logFiles(const QString &pattern) const
    {
        QString all;
        for (const QFileInfo &info : QDir(logs()).entryInfoList({pattern}, QDir::Files)) {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }

    QTemporaryDir m_dir;
};
