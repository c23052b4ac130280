#pragma once

#include <QLatin1String>
#include <QString>

// One configuration key of the application's own: its name, the value in
// force while the table has no row for it, whether it is stored protected
// for the current user, and whether its value is kept out of the log.
struct SettingKey
{
    QLatin1String name;
    QLatin1String noRowValue;
    bool protectedAtRest;
    bool hiddenFromLog;
};

// The one table of the application's configuration keys. Any other key of
// the configuration table is a browser connection's code.
namespace SettingKeys {

const SettingKey *find(const QString &name);
inline bool isKnown(const QString &name)
{
    return find(name) != nullptr;
}
bool isProtected(const QString &name);
bool isHidden(const QString &name);
// The stored value, or the key's no-row value when the table has none.
QString valueOrDefault(const QString &name);

} // namespace SettingKeys
