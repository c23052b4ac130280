/*
 * Describes the known settings in one constant table: the value that stands in for a missing row,
 * whether the value is protected at rest and whether it is hidden from the log. The query
 * functions look names up through find, and valueOrDefault asks SettingsTable first.
 */
#include "core/settingkeys.h"

#include "core/settingstable.h"

#include <iterator>

namespace {

// Names for the two flags of a table entry, so that a row does not show bare booleans. The flags
// are independent: totp_code is clear at rest yet hidden from the log.
constexpr bool kProtected = true;
constexpr bool kClear = false;
constexpr bool kHidden = true;
constexpr bool kShown = false;

#define KEY(name, noRow, atRest, log)                                                                                  \
    SettingKey                                                                                                         \
    {                                                                                                                  \
        QLatin1String(name), QLatin1String(noRow), atRest, log                                                         \
    }

// totp_code withdraws the one-time-password authorisation; the check value
// and its salt would help guess the master password: none reaches the log.
const SettingKey kKeys[] = {
    KEY("save_password_duration_in_minutes", "0", kClear, kShown),
    KEY("n_historico", "0", kClear, kShown),
    KEY("n_tempoconexao", "0", kClear, kShown),
    KEY("n_tempo_otp", "0", kClear, kShown),
    KEY("host", "", kClear, kShown),
    KEY("update_option", "", kClear, kShown),
    KEY("onboarding_save_point", "", kClear, kShown),
    KEY("manual_proxy", "false", kClear, kShown),
    KEY("proxy_host", "", kClear, kShown),
    KEY("proxy_port", "", kClear, kShown),
    KEY("anonymous_user", "false", kClear, kShown),
    KEY("username", "", kClear, kShown),
    KEY("user_password", "", kProtected, kHidden),
    KEY("machine_id", "", kClear, kShown),
    KEY("so_pass", "", kProtected, kHidden),
    KEY("otp_enable", "", kClear, kShown),
    KEY("log_debug", "false", kClear, kShown),
    KEY("signature_folder", "", kClear, kShown),
    KEY("totp_seed", "", kProtected, kHidden),
    KEY("totp_time_created", "", kClear, kShown),
    KEY("totp_lifetime", "", kClear, kShown),
    KEY("totp_certificate", "", kClear, kShown),
    KEY("totp_code", "", kClear, kHidden),
    KEY("totp_type", "", kClear, kShown),
    KEY("password_checker", "", kClear, kHidden),
    KEY("salt", "", kClear, kHidden),
    KEY("used_biometry", "false", kClear, kShown),
};

#undef KEY

} // namespace

namespace SettingKeys {

// Compares names exactly, case included. The pointer leads into the constant table, so callers
// must not delete it; null means an unlisted name.
const SettingKey *find(const QString &name)
{
    for (const SettingKey &key : kKeys) {
        if (name == key.name)
            return &key;
    }
    return nullptr;
}

bool isProtected(const QString &name)
{
    // An unlisted name answers false, so a new secret setting needs its row in the table to count
    // as protected.
    const SettingKey *key = find(name);
    return key && key->protectedAtRest;
}

bool isHidden(const QString &name)
{
    const SettingKey *key = find(name);
    return key && key->hiddenFromLog;
}

QString valueOrDefault(const QString &name)
{
    // A stored row wins even when its text is empty; the default serves only when there is no row.
    // Without one, "n_historico" gives "0" and an unlisted name an empty string.
    const QVariant stored = SettingsTable::value(name);
    if (stored.isValid())
        return stored.toString();
    const SettingKey *key = find(name);
    return key ? QString(key->noRowValue) : QString();
}

} // namespace SettingKeys
