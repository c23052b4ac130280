#pragma once

#include "platformerror.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// The registry stand-in: keys are folders, values live in a small text file
// per key (layout in platform/README.md). Every call answers a status code
// as the Windows registry calls do (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ...).
namespace platform {

enum : uint32_t {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_NOTIFY = 0x0010,
    KEY_CREATE_LINK = 0x0020,
    KEY_WOW64_64KEY = 0x0100,
    KEY_WOW64_32KEY = 0x0200,
    KEY_READ = 0x20019,
    KEY_WRITE = 0x20006,
    KEY_ALL_ACCESS = 0xF003F,
};

enum : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_DWORD = 4,
};

// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE. The machine keys have a 32-bit and
// a 64-bit view (KEY_WOW64_32KEY / KEY_WOW64_64KEY in the access mask; none
// means 64-bit); the user's keys have one view and ignore the flags.
enum class RegistryRoot { CurrentUser, LocalMachine };

struct RegistryValue
{
    uint32_t type = REG_NONE;
    std::string text;    // REG_SZ
    uint32_t number = 0; // REG_DWORD
};

// An open key (the HKEY stand-in). Copies refer to the same key; a key
// deleted while open answers ERROR_KEY_DELETED.
class RegistryKey
{
public:
    RegistryKey() = default;

    // RegOpenKeyEx: opens an existing key; subKey is "\"-separated and, as on
    // Windows, matched without regard to ASCII case. Write access in `access`
    // is refused with ERROR_ACCESS_DENIED when the caller may not change the key.
    static uint32_t open(RegistryRoot root, const std::string &subKey, uint32_t access, RegistryKey &key);
    // RegCreateKeyEx: opens the key, creating it and any missing parents.
    static uint32_t create(RegistryRoot root, const std::string &subKey, uint32_t access, RegistryKey &key,
                           bool *created = nullptr);

    // The same, relative to this key, in this key's view.
    uint32_t openSubKey(const std::string &subKey, uint32_t access, RegistryKey &key) const;
    uint32_t createSubKey(const std::string &subKey, uint32_t access, RegistryKey &key, bool *created = nullptr) const;

    // RegSetValueEx with REG_SZ / REG_DWORD; an existing value of that name is replaced.
    uint32_t setString(const std::string &name, const std::string &value);
    uint32_t setNumber(const std::string &name, uint32_t value);

    // RegQueryValueEx. A REG_SZ value needs its length plus the terminating
    // NUL, a REG_DWORD 4 bytes; above maxBytes the answer is ERROR_MORE_DATA.
    uint32_t queryValue(const std::string &name, RegistryValue &value,
                        size_t maxBytes = std::numeric_limits<size_t>::max()) const;
    // Only a value of that type counts; another type answers ERROR_INVALID_DATA.
    uint32_t getString(const std::string &name, std::string &value,
                       size_t maxBytes = std::numeric_limits<size_t>::max()) const;
    uint32_t getNumber(const std::string &name, uint32_t &value) const;

    // A REG_SZ value kept protected for the current user (DataProtection).
    // Reading also accepts a clear value that an older installation wrote.
    uint32_t setProtectedString(const std::string &name, const std::string &value);
    uint32_t getProtectedString(const std::string &name, std::string &value,
                                size_t maxBytes = std::numeric_limits<size_t>::max()) const;

    // RegEnumKeyEx: the index-th subkey name, in ASCII-case-insensitive name
    // order; ERROR_NO_MORE_ITEMS past the end.
    uint32_t enumSubKey(uint32_t index, std::string &name) const;
    uint32_t subKeyNames(std::vector<std::string> &names) const;
    uint32_t valueNames(std::vector<std::string> &names) const;

    // RegDeleteKeyEx: deletes a subkey that has no subkeys of its own (one
    // that has some answers ERROR_ACCESS_DENIED, as on Windows). viewFlag
    // (KEY_WOW64_32KEY / KEY_WOW64_64KEY) picks the view; 0 keeps this key's.
    uint32_t deleteSubKey(const std::string &subKey, uint32_t viewFlag = 0);
    // RegDeleteValue.
    uint32_t deleteValue(const std::string &name);

    // RegCloseKey.
    void close();
    bool isOpen() const { return !m_dir.empty(); }

    // The folder of the key.
    const std::string &path() const { return m_dir; }

    // The folder of a root in a view.
    static std::string rootPath(RegistryRoot root, uint32_t viewFlags);

private:
    std::string m_dir;
    uint32_t m_access = 0;
    RegistryRoot m_root = RegistryRoot::CurrentUser;
    uint32_t m_view = 0;

    static uint32_t openIn(RegistryRoot root, uint32_t view, const std::string &base, const std::string &subKey,
                           uint32_t access, bool create, RegistryKey &key, bool *created);
    uint32_t check(uint32_t needed) const;
    uint32_t readValues(std::vector<std::pair<std::string, RegistryValue>> &values) const;
    uint32_t changeValues(const std::string &name, const RegistryValue *value);
};

} // namespace platform
