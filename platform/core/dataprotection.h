#pragma once

#include <optional>
#include <string>

namespace platform {

// Per-user protection of secrets at rest: AES-256-GCM under a random key that
// only the current user can read. The key lives in
// $XDG_DATA_HOME/osmirandel/protection.key (else ~/.local/share/osmirandel),
// never beside the application's database.
class DataProtection
{
public:
    // Protected text form of a value; an empty value stays empty.
    // Throws std::runtime_error when the user's key cannot be made or read.
    static std::string protect(const std::string &clear);

    // Whether a stored text is in the protected form.
    static bool isProtected(const std::string &stored);

    // The clear value of a stored text. A value in the clear (written by an
    // older installation) comes back unchanged; a protected value that cannot
    // be opened (other user's, damaged, key lost) comes back as nullopt.
    static std::optional<std::string> unprotect(const std::string &stored);

    // Where the user's key is kept.
    static std::string keyFilePath();

    static constexpr const char *prefix = "osmdp1:";
};

} // namespace platform
