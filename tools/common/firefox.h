#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Firefox detection and profile listing shared by p11install and p11remove.

constexpr const char *pkcs11ModuleName = "Osmirandel PKCS#11";

// "x64" for the 64-bit registry view, else "x86".
std::string architectureWord(uint32_t view);

// Whether a Firefox of the view's bitness is installed; logs one line about it.
// Besides the uninstall list, the 64-bit view also counts a desktop entry
// named Firefox under $XDG_DATA_HOME or $XDG_DATA_DIRS (Firefox's Linux install).
bool isFirefoxInstalled(uint32_t view);

// Whether some DisplayName of the uninstall list contains `name` (ASCII case ignored).
bool isProgramInstalled(const std::string &name, uint32_t view);

// The values named valueName of every subkey of the machine's uninstall list
// in the view. Throws std::runtime_error with the system text when the list
// or one of its subkeys cannot be opened; a missing list counts as empty.
std::vector<std::string> readUninstallValues(uint32_t view, const std::string &valueName);

// Whether a desktop entry's Name contains `name` (ASCII case ignored).
bool hasDesktopEntry(const std::string &name);

// "$APPDATA/Mozilla/Firefox/Profiles", else "$HOME/.mozilla/firefox" where
// Firefox keeps its profiles on Linux; throws Poco::NotFoundException when
// neither variable is set.
std::string profileFolder();

// Full paths of every entry of the folder; logs and throws when it is missing.
std::vector<std::string> listProfileDirs(const std::string &folder);
