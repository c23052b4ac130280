#pragma once

#include <string>

namespace platform {

// Where the store and registry stand-ins keep their files.
//
// OSMIRANDEL_PLATFORM_ROOT, when set and not empty, moves both roots, for the
// desktop application and the console programs alike:
//   user root     $OSMIRANDEL_PLATFORM_ROOT/user
//   machine root  $OSMIRANDEL_PLATFORM_ROOT/machine
// Otherwise:
//   user root     $XDG_DATA_HOME/osmirandel/platform (else ~/.local/share/osmirandel/platform)
//   machine root  /var/lib/osmirandel/platform
class PlatformPaths
{
public:
    static constexpr const char *rootVariable = "OSMIRANDEL_PLATFORM_ROOT";

    // The current user's root: the "MY" store and HKEY_CURRENT_USER, owner-only.
    static std::string userRoot();
    // The machine root: HKEY_LOCAL_MACHINE, readable by all, written by root.
    static std::string machineRoot();
};

} // namespace platform
