#include "registry.h"

#include "dataprotection.h"
#include "fsutil.h"
#include "platformpaths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <utility>

namespace platform {
namespace {

// Cannot clash with a subkey, because keyDirName escapes a leading dot.
constexpr const char *kValuesFile = ".values";
// The access bits for which openIn demands a writable folder.
constexpr uint32_t kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;
// Counted in bytes of a single path part, before escaping.
constexpr size_t kMaxKeyName = 255;

mode_t dirMode(RegistryRoot root)
{
    return root == RegistryRoot::CurrentUser ? 0700 : 0755;
}

mode_t fileMode(RegistryRoot root)
{
    return root == RegistryRoot::CurrentUser ? 0600 : 0644;
}

std::string rootTop(RegistryRoot root)
{
    return root == RegistryRoot::CurrentUser ? PlatformPaths::userRoot() : PlatformPaths::machineRoot();
}

// Empty parts are dropped, so leading, trailing and doubled backslashes do no harm:
// "\Software\\App\" gives "Software" and "App". An empty path gives an empty list, which openIn
// takes as the base key itself.
std::vector<std::string> splitKeyPath(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find('\\', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty())
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// A slash in a key name has to be escaped, or it would be read as a folder separator. The percent
// sign is escaped too, so "50%" becomes "50%25" and unescape restores it.
std::string keyDirName(const std::string &name)
{
    return fsutil::escape(name, "/", true);
}

// The folder entry of a subkey, matched without regard to ASCII case.
std::string findChild(const std::string &dir, const std::string &name)
{
    // A folder that cannot be listed gives the same empty answer as a missing child.
    const auto names = fsutil::listDir(dir);
    if (!names)
        return {};
    const std::string exact = keyDirName(name);
    const std::string wanted = fsutil::lower(name);
    std::string found;
    for (const auto &entry : *names) {
        if (entry.empty() || entry[0] == '.' || !fsutil::isDir(dir + "/" + entry))
            continue;
        // An exact spelling wins over an earlier match that differs in case. With folders "APP"
        // and "App", asking for "App" gives "App", while "app" gives "APP", the first in byte
        // order.
        if (entry == exact)
            return entry;
        if (found.empty() && fsutil::lower(fsutil::unescape(entry)) == wanted)
            found = entry;
    }
    return found;
}

std::vector<std::string> childNames(const std::string &dir)
{
    std::vector<std::string> out;
    if (const auto names = fsutil::listDir(dir)) {
        for (const auto &entry : *names) {
            if (!entry.empty() && entry[0] != '.' && fsutil::isDir(dir + "/" + entry))
                out.push_back(fsutil::unescape(entry));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const std::string &a, const std::string &b) { return fsutil::lower(a) < fsutil::lower(b); });
    return out;
}

std::string typeWord(uint32_t type)
{
    return type == REG_DWORD ? "REG_DWORD" : "REG_SZ";
}

// One line per value: escaped name, "=", type word, ":", escaped data.
std::string formatValues(const std::vector<std::pair<std::string, RegistryValue>> &values)
{
    std::string out;
    for (const auto &[name, value] : values) {
        // Escaping "=" in the name lets the parser end the name at the first one, and escaped
        // control bytes keep a line break from splitting the entry. A number 10 named "Size"
        // becomes "Size=REG_DWORD:10".
        out += fsutil::escape(name, "=") + "=" + typeWord(value.type) + ":";
        out += value.type == REG_DWORD ? std::to_string(value.number) : fsutil::escape(value.text);
        out += "\n";
    }
    return out;
}

// On false, `values` may already hold the lines before the bad one, so callers must drop it.
bool parseValues(const std::string &text, std::vector<std::pair<std::string, RegistryValue>> &values)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        const size_t eq = line.find('=');
        // The search starts at the "=", so a colon inside the name is not taken for the separator.
        // A missing "=" carries over as npos, and the one test below covers both cases.
        const size_t colon = eq == std::string::npos ? eq : line.find(':', eq);
        if (colon == std::string::npos)
            return false;
        const std::string type = line.substr(eq + 1, colon - eq - 1);
        const std::string data = line.substr(colon + 1);
        RegistryValue value;
        if (type == "REG_SZ") {
            value.type = REG_SZ;
            value.text = fsutil::unescape(data);
        } else if (type == "REG_DWORD") {
            char *endp = nullptr;
            // strtoul reports overflow through errno but does not clear it on success, so an old
            // error would otherwise reject a good number.
            errno = 0;
            const unsigned long n = std::strtoul(data.c_str(), &endp, 10);
            // The explicit limit is needed where unsigned long has 64 bits: 4294967295 passes,
            // 4294967296 does not.
            if (data.empty() || *endp || errno || n > 0xFFFFFFFFul)
                return false;
            value.type = REG_DWORD;
            value.number = static_cast<uint32_t>(n);
        } else {
            // Skipping an unknown type would lose its line at the next write, since changeValues
            // rewrites the file from the parsed list.
            return false;
        }
        values.emplace_back(fsutil::unescape(line.substr(0, eq)), value);
    }
    return true;
}

// Reduces an access mask to a single view value that can be compared directly, as deleteSubKey
// does. If both flags are set, the 32-bit view wins.
uint32_t viewOf(RegistryRoot root, uint32_t access)
{
    if (root == RegistryRoot::CurrentUser)
        return 0;
    return (access & KEY_WOW64_32KEY) ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// Holds an exclusive lock on a key's folder while its values are rewritten.
class DirLock
{
public:
    // The lock sits on the folder, not on the values file, because each write replaces that file
    // by a rename and a lock on the old one would no longer keep others out.
    explicit DirLock(const std::string &dir) : m_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        // Waits until another holder lets go.
        if (m_fd >= 0)
            flock(m_fd, LOCK_EX);
    }
    ~DirLock()
    {
        // Closing the descriptor also releases the lock.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice.
    DirLock(const DirLock &) = delete;
    DirLock &operator=(const DirLock &) = delete;
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace

// Accepts a full access mask as well as a view already reduced by viewOf; both give the same
// folder.
std::string RegistryKey::rootPath(RegistryRoot root, uint32_t viewFlags)
{
    if (root == RegistryRoot::CurrentUser)
        return PlatformPaths::userRoot() + "/registry/HKEY_CURRENT_USER";
    const bool is32 = viewOf(root, viewFlags) == KEY_WOW64_32KEY;
    return PlatformPaths::machineRoot() + "/registry/HKEY_LOCAL_MACHINE/" + (is32 ? "32" : "64");
}

uint32_t RegistryKey::open(RegistryRoot root, const std::string &subKey, uint32_t access, RegistryKey &key)
{
    const uint32_t view = viewOf(root, access);
    return openIn(root, view, rootPath(root, view), subKey, access, false, key, nullptr);
}

uint32_t RegistryKey::create(RegistryRoot root, const std::string &subKey, uint32_t access, RegistryKey &key,
                             bool *created)
{
    const uint32_t view = viewOf(root, access);
    return openIn(root, view, rootPath(root, view), subKey, access, true, key, created);
}

// View flags in `access` have no effect here, since m_view is passed on. `key` may be this very
// object: openIn copies the base folder before it assigns the result.
uint32_t RegistryKey::openSubKey(const std::string &subKey, uint32_t access, RegistryKey &key) const
{
    if (!isOpen())
        return ERROR_INVALID_HANDLE;
    if (!fsutil::isDir(m_dir))
        return ERROR_KEY_DELETED;
    return openIn(m_root, m_view, m_dir, subKey, access, false, key, nullptr);
}

uint32_t RegistryKey::createSubKey(const std::string &subKey, uint32_t access, RegistryKey &key, bool *created) const
{
    if (!isOpen())
        return ERROR_INVALID_HANDLE;
    if (!fsutil::isDir(m_dir))
        return ERROR_KEY_DELETED;
    return openIn(m_root, m_view, m_dir, subKey, access, true, key, created);
}

// Walks the parts from `base` downwards, making missing folders if `create` is set. On failure
// `key` stays as it was, but folders made up to then remain. An empty subKey opens the base, and
// `created` stays false even if the root folder had to be made.
uint32_t RegistryKey::openIn(RegistryRoot root, uint32_t view, const std::string &base, const std::string &subKey,
                             uint32_t access, bool create, RegistryKey &key, bool *created)
{
    if (created)
        *created = false;
    const auto parts = splitKeyPath(subKey);
    // All parts are checked before the first folder is made, so an overlong name leaves nothing
    // behind.
    for (const auto &part : parts) {
        if (part.size() > kMaxKeyName)
            return ERROR_INVALID_PARAMETER;
    }
    if (!fsutil::isDir(base)) {
        // A root folder appears with the first key written below it.
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        if (const int err = fsutil::makeDirs(base, dirMode(root), rootTop(root)))
            return errorFromErrno(err);
    }
    std::string dir = base;
    for (const auto &part : parts) {
        std::string child = findChild(dir, part);
        if (child.empty()) {
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            child = keyDirName(part);
            const std::string path = dir + "/" + child;
            if (mkdir(path.c_str(), dirMode(root)) == 0) {
                // mkdir's mode is cut by the umask: with 077, a machine key's 0755 would end up as
                // 0700 and be closed to other users.
                chmod(path.c_str(), dirMode(root));
                if (created)
                    *created = true;
            } else if (errno == EEXIST) {
                // Another process may have made the folder since the first lookup, so it is looked
                // up again and used. If there is still no match, something other than a folder
                // holds the name.
                child = findChild(dir, part);
                if (child.empty())
                    return ERROR_ACCESS_DENIED;
            } else {
                return errorFromErrno(errno);
            }
        }
        dir += "/" + child;
    }
    // Tested at opening, so that a caller learns about missing rights here and not at its first
    // write.
    if ((access & kWriteAccess) && ::access(dir.c_str(), W_OK) != 0)
        return ERROR_ACCESS_DENIED;
    // Listing a folder needs read permission, and reaching the files in it needs search
    // permission.
    if ((access & (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS)) && ::access(dir.c_str(), R_OK | X_OK) != 0)
        return ERROR_ACCESS_DENIED;
    key.m_dir = dir;
    key.m_access = access;
    key.m_root = root;
    key.m_view = view;
    return ERROR_SUCCESS;
}

// The order decides the answer: a closed key is reported before missing rights, and those before a
// deleted folder. All bits in `needed` must have been requested at opening.
uint32_t RegistryKey::check(uint32_t needed) const
{
    if (!isOpen())
        return ERROR_INVALID_HANDLE;
    if ((m_access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    if (!fsutil::isDir(m_dir))
        return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

uint32_t RegistryKey::readValues(std::vector<std::pair<std::string, RegistryValue>> &values) const
{
    values.clear();
    const auto text = fsutil::readFile(m_dir + "/" + kValuesFile);
    // A new key has no values file until its first value is set, so a missing file means an empty
    // list.
    if (!text)
        return errno == ENOENT ? ERROR_SUCCESS : errorFromErrno(errno);
    return parseValues(*text, values) ? ERROR_SUCCESS : ERROR_BADDB;
}

uint32_t RegistryKey::changeValues(const std::string &name, const RegistryValue *value)
{
    DirLock lock(m_dir);
    if (!lock.ok())
        return fsutil::isDir(m_dir) ? errorFromErrno(errno) : ERROR_KEY_DELETED;
    std::vector<std::pair<std::string, RegistryValue>> values;
    if (const uint32_t status = readValues(values))
        return status;
    const std::string wanted = fsutil::lower(name);
    auto it =
        std::find_if(values.begin(), values.end(), [&](const auto &v) { return fsutil::lower(v.first) == wanted; });
    if (!value) {
        if (it == values.end())
            return ERROR_FILE_NOT_FOUND;
        values.erase(it);
    } else if (it != values.end()) {
        it->second = *value;
    } else {
        values.emplace_back(name, *value);
    }
    const int err = fsutil::writeFileAtomic(m_dir, kValuesFile, formatValues(values), fileMode(m_root));
    return err ? errorFromErrno(err) : ERROR_SUCCESS;
}

uint32_t RegistryKey::setString(const std::string &name, const std::string &value)
{
    if (const uint32_t status = check(KEY_SET_VALUE))
        return status;
    RegistryValue v;
    v.type = REG_SZ;
    v.text = value;
    return changeValues(name, &v);
}

uint32_t RegistryKey::setNumber(const std::string &name, uint32_t value)
{
    if (const uint32_t status = check(KEY_SET_VALUE))
        return status;
    RegistryValue v;
    v.type = REG_DWORD;
    v.number = value;
    return changeValues(name, &v);
}

uint32_t RegistryKey::queryValue(const std::string &name, RegistryValue &value, size_t maxBytes) const
{
    if (const uint32_t status = check(KEY_QUERY_VALUE))
        return status;
    std::vector<std::pair<std::string, RegistryValue>> values;
    if (const uint32_t status = readValues(values))
        return status;
    const std::string wanted = fsutil::lower(name);
    for (const auto &[n, v] : values) {
        if (fsutil::lower(n) != wanted)
            continue;
        // "abc" counts as 4 bytes with its NUL, so a maxBytes of 3 is too small. In that case
        // `value` is left unchanged.
        const size_t size = v.type == REG_DWORD ? 4 : v.text.size() + 1;
        if (size > maxBytes)
            return ERROR_MORE_DATA;
        value = v;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

uint32_t RegistryKey::getString(const std::string &name, std::string &value, size_t maxBytes) const
{
    RegistryValue v;
    // The size is tested before the type, so a number read with a maxBytes below 4 answers
    // ERROR_MORE_DATA, not ERROR_INVALID_DATA.
    if (const uint32_t status = queryValue(name, v, maxBytes))
        return status;
    if (v.type != REG_SZ)
        return ERROR_INVALID_DATA;
    value = v.text;
    return ERROR_SUCCESS;
}

uint32_t RegistryKey::getNumber(const std::string &name, uint32_t &value) const
{
    RegistryValue v;
    if (const uint32_t status = queryValue(name, v))
        return status;
    if (v.type != REG_DWORD)
        return ERROR_INVALID_DATA;
    value = v.number;
    return ERROR_SUCCESS;
}

uint32_t RegistryKey::setProtectedString(const std::string &name, const std::string &value)
{
    std::string stored;
    try {
        stored = DataProtection::protect(value);
    } catch (const std::exception &) {
        // Turns the exception into a status, as callers expect from registry calls; nothing has
        // been written yet.
        return ERROR_CANTWRITE;
    }
    return setString(name, stored);
}

uint32_t RegistryKey::getProtectedString(const std::string &name, std::string &value, size_t maxBytes) const
{
    std::string stored;
    // maxBytes limits the stored, protected text, not the clear text returned.
    if (const uint32_t status = getString(name, stored, maxBytes))
        return status;
    const auto clear = DataProtection::unprotect(stored);
    if (!clear)
        return ERROR_INVALID_DATA;
    value = *clear;
    return ERROR_SUCCESS;
}

uint32_t RegistryKey::enumSubKey(uint32_t index, std::string &name) const
{
    // The subkeys are listed afresh on each call, so adding or deleting one between calls shifts
    // the indexes. To delete while looping, take a list from subKeyNames first.
    std::vector<std::string> names;
    if (const uint32_t status = subKeyNames(names))
        return status;
    if (index >= names.size())
        return ERROR_NO_MORE_ITEMS;
    name = names[index];
    return ERROR_SUCCESS;
}

uint32_t RegistryKey::subKeyNames(std::vector<std::string> &names) const
{
    if (const uint32_t status = check(KEY_ENUMERATE_SUB_KEYS))
        return status;
    names = childNames(m_dir);
    return ERROR_SUCCESS;
}

uint32_t RegistryKey::valueNames(std::vector<std::string> &names) const
{
    if (const uint32_t status = check(KEY_QUERY_VALUE))
        return status;
    std::vector<std::pair<std::string, RegistryValue>> values;
    if (const uint32_t status = readValues(values))
        return status;
    names.clear();
    // Names come in file order, unlike the sorted subkey names.
    for (const auto &v : values)
        names.push_back(v.first);
    return ERROR_SUCCESS;
}

uint32_t RegistryKey::deleteSubKey(const std::string &subKey, uint32_t viewFlag)
{
    if (!isOpen())
        return ERROR_INVALID_HANDLE;
    std::string base = m_dir;
    if (m_root == RegistryRoot::LocalMachine && viewFlag && viewOf(m_root, viewFlag) != m_view) {
        // Same path in the other view.
        const std::string mine = rootPath(m_root, m_view);
        // Swaps the root part of the folder and keeps the rest: ".../64/Software" becomes
        // ".../32/Software".
        base = rootPath(m_root, viewFlag) + m_dir.substr(mine.size());
    }
    // A missing folder means a deleted key if it is this key's own, but in the other view the path
    // may simply not exist.
    if (!fsutil::isDir(base))
        return base == m_dir ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    const auto parts = splitKeyPath(subKey);
    // An empty path would mean this key itself, which cannot be deleted through its own object.
    if (parts.empty())
        return ERROR_INVALID_PARAMETER;
    std::string parent = base;
    std::string child;
    for (size_t i = 0; i < parts.size(); ++i) {
        child = findChild(parent, parts[i]);
        if (child.empty())
            return ERROR_FILE_NOT_FOUND;
        // The last part is not appended, so for "A\B" the loop ends with `parent` at A and `child`
        // as B.
        if (i + 1 < parts.size())
            parent += "/" + child;
    }
    const std::string path = parent + "/" + child;
    if (!childNames(path).empty())
        return ERROR_ACCESS_DENIED;
    // Out of sight first, then removed: readers never see a half-deleted key.
    const std::string doomed = parent + "/" + fsutil::tempName(".del-");
    // The new name lies in the same folder, so the rename is a single step, and its leading dot
    // hides it from findChild and childNames.
    if (rename(path.c_str(), doomed.c_str()) != 0)
        return errorFromErrno(errno);
    // The key is already gone for callers, so the result does not change the answer; leftovers
    // stay hidden.
    fsutil::removeTree(doomed);
    return ERROR_SUCCESS;
}

uint32_t RegistryKey::deleteValue(const std::string &name)
{
    if (const uint32_t status = check(KEY_SET_VALUE))
        return status;
    return changeValues(name, nullptr);
}

void RegistryKey::close()
{
    // An empty folder is what isOpen tests. Copies of the key hold their own path and stay open,
    // and no descriptor has to be released.
    m_dir.clear();
    m_access = 0;
}

} // namespace platform
