#include "fsutil.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

namespace platform {
namespace fsutil {

// Creates each missing level from the left. For "/home/u/store" with top "/home/u", "/home" is
// shorter than top and gets 0755, while "/home/u" and "/home/u/store" get mode. Folders that
// already exist keep their permissions.
int makeDirs(const std::string &path, mode_t mode, const std::string &top)
{
    if (path.empty())
        return ENOENT;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (part.empty())
            continue;
        const mode_t wanted = part.size() >= top.size() ? mode : 0755;
        if (mkdir(part.c_str(), wanted) == 0) {
            chmod(part.c_str(), wanted);
        } else if (errno != EEXIST) {
            return errno;
        } else if (!isDir(part)) {
            return ENOTDIR;
        }
    }
    return 0;
}

// Readers see either the old file or the complete new one. The temporary file lies in the same
// folder because rename replaces atomically only within one file system.
int writeFileAtomic(const std::string &dir, const std::string &name, const std::string &data, mode_t mode)
{
    std::string tmpl = dir + "/.tmp-" + name + ".XXXXXX";
    std::vector<char> tmp(tmpl.begin(), tmpl.end());
    tmp.push_back('\0');
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        return errno;
    int err = 0;
    if (fchmod(fd, mode) != 0)
        err = errno;
    size_t done = 0;
    while (!err && done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
        } else {
            // write may take only part of the data; the loop goes on from there.
            done += static_cast<size_t>(n);
        }
    }
    // Data goes to disk before the rename, or a crash could leave the final name on an incomplete
    // file.
    if (!err && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && !err)
        err = errno;
    if (!err && rename(tmp.data(), (dir + "/" + name).c_str()) != 0)
        err = errno;
    if (err)
        unlink(tmp.data());
    return err;
}

std::optional<std::string> readFile(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close may change errno, which callers read to learn why the read failed.
            const int err = errno;
            close(fd);
            errno = err;
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

std::optional<std::vector<std::string>> listDir(const std::string &path)
{
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order; the certificate store relies on this sorting for the order of
    // its entries.
    std::sort(names.begin(), names.end());
    return names;
}

bool isDir(const std::string &path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string &path)
{
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0;
}

int removeTree(const std::string &path)
{
    struct stat st
    {
    };
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(st.st_mode)) {
        if (const auto names = listDir(path)) {
            for (const auto &n : *names) {
                if (const int err = removeTree(path + "/" + n))
                    return err;
            }
        }
        return rmdir(path.c_str()) == 0 ? 0 : errno;
    }
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

// Appends 16 hex digits to the prefix, two for each of the eight bytes.
std::string tempName(const std::string &prefix)
{
    unsigned char bytes[8] = {};
    RAND_bytes(bytes, sizeof bytes);
    static const char hex[] = "0123456789abcdef";
    std::string out = prefix;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Replaces control characters, the characters in extra and, if asked, a leading dot by % and two
// hex digits. The percent sign is escaped too, so that unescape can restore the text exactly.
std::string escape(const std::string &text, const char *extra, bool leadingDot)
{
    const std::string specials = extra;
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, since a negative char from UTF-8 text would pass as a control character.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%' || c < 0x20 || c == 0x7f || specials.find(static_cast<char>(c)) != std::string::npos
            || (leadingDot && i == 0 && c == '.')) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

// Turns "%0A" into 0 * 16 + 10, a line break. A percent sign without two hex digits after it stays
// as it is, so "100%" comes back unchanged.
std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Changes ASCII letters only, whatever the locale, and leaves UTF-8 sequences intact.
std::string lower(const std::string &text)
{
    std::string out = text;
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace fsutil
} // namespace platform
