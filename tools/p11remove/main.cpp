// Takes the signing driver's PKCS#11 module entries out of the Firefox
// profiles' "pkcs11.txt".
#include "firefox.h"
#include "logger.h"
#include "registry.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string withoutLineEnd(const std::string &line)
{
    std::string out = line;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The text without the module's entries: each block of non-empty lines that
// holds the module's name line goes, with the one empty line after it.
std::string withoutModuleEntries(const std::string &text)
{
    const std::string name86 = std::string("name=") + pkcs11ModuleName + " x86";
    const std::string name64 = std::string("name=") + pkcs11ModuleName + " x64";
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    std::string out;
    for (size_t i = 0; i < lines.size();) {
        if (withoutLineEnd(lines[i]).empty()) {
            out += lines[i++];
            continue;
        }
        size_t end = i;
        bool ours = false;
        while (end < lines.size() && !withoutLineEnd(lines[end]).empty()) {
            const std::string line = withoutLineEnd(lines[end]);
            ours = ours || line == name86 || line == name64;
            ++end;
        }
        if (ours) {
            if (end < lines.size())
                ++end; // the empty line that closes the entry
        } else {
            for (size_t k = i; k < end; ++k)
                out += lines[k];
        }
        i = end;
    }
    return out;
}

// The file that a path names once every symbolic link is followed.
std::string resolvedPath(const std::string &file)
{
    char *real = realpath(file.c_str(), nullptr);
    if (!real)
        throw std::runtime_error(file + ": " + std::strerror(errno));
    const std::string out = real;
    std::free(real);
    return out;
}

// Replaces the file through a temporary file in its folder and a rename,
// keeping its mode and owner, so a failure never leaves half a file. A
// linked file is replaced where the link leads, as p11install appends
// there, and the link stays.
void rewriteFile(const std::string &file, const std::string &text)
{
    const std::string real = resolvedPath(file);
    struct stat st
    {
    };
    if (stat(real.c_str(), &st) != 0)
        throw std::runtime_error(file + ": " + std::strerror(errno));
    const size_t slash = real.rfind('/');
    std::string tmpl = real.substr(0, slash) + "/.pkcs11.txt.XXXXXX";
    std::vector<char> tmp(tmpl.begin(), tmpl.end());
    tmp.push_back('\0');
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        throw std::runtime_error(file + ": " + std::strerror(errno));
    int err = 0;
    if (fchmod(fd, st.st_mode & 07777) != 0)
        err = errno;
    if (!err && (st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0)
        err = errno;
    for (size_t done = 0; !err && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            err = errno;
        else if (n > 0)
            done += static_cast<size_t>(n);
    }
    if (!err && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && !err)
        err = errno;
    if (!err && rename(tmp.data(), real.c_str()) != 0)
        err = errno;
    if (err) {
        unlink(tmp.data());
        throw std::runtime_error(file + ": " + std::strerror(err));
    }
}

void removeModuleFromProfiles()
{
    const std::string folder = profileFolder();
    for (const std::string &profile : listProfileDirs(folder)) {
        const std::string file = profile + "/pkcs11.txt";
        Poco::File target(file);
        if (!target.exists())
            continue;
        logger.info("Remove " + file);
        if (!target.isFile() || !target.canWrite()) {
            logger.warn(file + " is not good for writing");
            continue;
        }
        std::string text;
        Poco::FileInputStream in(file);
        Poco::StreamCopier::copyToString(in, text);
        const std::string cleaned = withoutModuleEntries(text);
        if (cleaned != text)
            rewriteFile(file, cleaned);
    }
}

void removePkcs11Module(uint32_t view)
{
    if (!isFirefoxInstalled(view))
        return;
    logger.info("Removing PKCS#11 module to \"Firefox Quantum\"");
    removeModuleFromProfiles();
}

} // namespace

int main()
{
    try {
        removePkcs11Module(platform::KEY_WOW64_32KEY);
        removePkcs11Module(platform::KEY_WOW64_64KEY);
    } catch (const std::exception &e) {
        logger.warn(e.what());
    }
    return 0;
}
