#pragma once

#include <QString>

// What the settings page may store. Each check answers why a text is
// refused, or an empty text when it may be stored as it stands.
namespace SettingsInput {

// The service address: an http or https URL that names a host.
QString serviceAddressRefusal(const QString &text);
// A manual proxy's port: a whole number from 1 to 65535; an empty text
// keeps the default port.
QString proxyPortRefusal(const QString &text);

} // namespace SettingsInput
