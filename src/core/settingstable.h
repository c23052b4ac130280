#pragma once

#include <QString>
#include <QVariant>

// The configuration table itself: rows of a key and a text value, without a
// key constraint. Values of protected keys are kept protected for the
// current user and handed out in the clear.
namespace SettingsTable {

// The first row's value, or an invalid QVariant when the key has none (or
// its protected value cannot be opened).
QVariant value(const QString &key);
// Replaces every row of the key by one row.
bool setValue(const QString &key, const QString &value);
bool removeValue(const QString &key);

} // namespace SettingsTable
