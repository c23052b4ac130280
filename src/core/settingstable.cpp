#include "core/settingstable.h"

#include "core/settingkeys.h"

#include "dataprotection.h"

#include <QDebug>
#include <QSqlQuery>

#include <stdexcept>

namespace SettingsTable {

QVariant value(const QString &key)
{
    QSqlQuery query;
    query.prepare(QStringLiteral(
        "SELECT configuration_value FROM configuration WHERE configuration_name = ? ORDER BY rowid LIMIT 1"));
    query.addBindValue(key);
    if (!query.exec() || !query.next())
        return {};
    QVariant stored = query.value(0);
    if (!SettingKeys::isProtected(key))
        return stored;
    // A protected value that cannot be opened counts as absent.
    const auto clear = platform::DataProtection::unprotect(stored.toString().toStdString());
    if (!clear)
        return {};
    return QString::fromStdString(*clear);
}

bool setValue(const QString &key, const QString &value)
{
    if (SettingKeys::isHidden(key))
        qDebug() << "Set config value: " << key;
    else if (SettingKeys::isKnown(key))
        qDebug() << "Set config value: " << key << " - " << value;
    else
        qDebug() << "Set config value: "
                 << "(connection)";

    const bool protect = SettingKeys::isProtected(key);
    QString stored = value.isNull() ? QStringLiteral("") : value;
    // Every value of a protected key is wrapped, whatever its text begins
    // with: one that merely looks protected would otherwise be read as absent.
    if (protect) {
        try {
            stored = QString::fromStdString(platform::DataProtection::protect(stored.toStdString()));
        } catch (const std::exception &e) {
            qCritical() << "Could not protect setting" << key << e.what();
            return false;
        }
    }

    // Every start rewrites most settings: a key that already holds exactly
    // this one value is left as it is, which spares the disk a sync per key.
    QSqlQuery current;
    current.prepare(
        QStringLiteral("SELECT COUNT(*), MIN(configuration_value) FROM configuration WHERE configuration_name = ?"));
    current.addBindValue(key);
    if (current.exec() && current.next() && current.value(0).toInt() == 1) {
        const QString held = current.value(1).toString();
        if (held == stored)
            return true;
        if (protect && platform::DataProtection::isProtected(held.toStdString())) {
            const auto clear = platform::DataProtection::unprotect(held.toStdString());
            if (clear && QString::fromStdString(*clear) == value)
                return true;
        }
    }

    QSqlQuery remove;
    remove.prepare(QStringLiteral("DELETE FROM configuration WHERE configuration_name = ?"));
    remove.addBindValue(key);
    remove.exec();

    QSqlQuery insert;
    insert.prepare(QStringLiteral("INSERT INTO configuration (configuration_name, configuration_value) VALUES (?, ?)"));
    insert.addBindValue(key);
    insert.addBindValue(stored);
    return insert.exec();
}

bool removeValue(const QString &key)
{
    QSqlQuery remove;
    remove.prepare(QStringLiteral("DELETE FROM configuration WHERE configuration_name = ?"));
    remove.addBindValue(key);
    return remove.exec();
}

} // namespace SettingsTable
