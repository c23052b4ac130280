#include "firefox.h"

#include "logger.h"
#include "registry.h"
#include "systemerror.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <boost/format.hpp>

#include <fstream>
#include <stdexcept>

namespace {

constexpr const char *kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr size_t kValueBuffer = 1024;

// Changes A to Z only and ignores the locale, so the bytes of UTF-8 letters outside ASCII stay
// intact.
std::string lowerAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool desktopFileNames(const std::string &file, const std::string &wanted)
{
    std::ifstream in(file);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (inEntry && line.compare(0, 5, "Name=") == 0 && lowerAscii(line.substr(5)).find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

// Depth starts at 0 and recursion stops at 4, so five folder levels are read at most, which also
// ends a loop of links. An exception is caught in the call for its own folder, so the parent's
// search goes on.
bool searchApplications(const std::string &dir, const std::string &wanted, int depth)
{
    try {
        Poco::File folder(dir);
        if (!folder.exists() || !folder.isDirectory())
            return false;
        for (Poco::DirectoryIterator it(dir), end; it != end; ++it) {
            const std::string path = it->path();
            if (it->isDirectory()) {
                if (depth < 4 && searchApplications(path, wanted, depth + 1))
                    return true;
            } else if (Poco::endsWith(it.name(), std::string(".desktop")) && desktopFileNames(path, wanted)) {
                return true;
            }
        }
    } catch (const Poco::Exception &) {
        // An unreadable folder names no program.
    }
    return false;
}

// A variable set to the empty string counts as unset.
std::string envOr(const std::string &name, const std::string &fallback)
{
    const std::string value = Poco::Environment::get(name, "");
    return value.empty() ? fallback : value;
}

} // namespace

std::string architectureWord(uint32_t view)
{
    return view == platform::KEY_WOW64_64KEY ? "x64" : "x86";
}

bool isFirefoxInstalled(uint32_t view)
{
    bool installed = isProgramInstalled("firefox", view);
    if (!installed && view == platform::KEY_WOW64_64KEY)
        installed = hasDesktopEntry("firefox");
    // Gives, for example, "Firefox x86 is not installed".
    const std::string line =
        (boost::format("Firefox %1% is %2%installed") % architectureWord(view) % (installed ? "" : "not ")).str();
    if (installed)
        logger.info(line);
    else
        logger.warn(line);
    return installed;
}

bool isProgramInstalled(const std::string &name, uint32_t view)
{
    const std::string wanted = lowerAscii(name);
    for (const auto &value : readUninstallValues(view, "DisplayName")) {
        if (lowerAscii(value).find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> readUninstallValues(uint32_t view, const std::string &valueName)
{
    using platform::RegistryKey;
    using platform::RegistryRoot;
    std::vector<std::string> values;
    RegistryKey list;
    // The view flag joins the access rights and selects which registry view is read.
    uint32_t status = RegistryKey::open(RegistryRoot::LocalMachine, kUninstallKey, platform::KEY_READ | view, list);
    if (status == platform::ERROR_FILE_NOT_FOUND)
        return values; // Linux: nothing was ever registered in this view
    if (status != platform::ERROR_SUCCESS)
        throw std::runtime_error(systemErrorMessage(status));
    std::string name;
    // Subkeys are numbered from zero, and the first status other than success ends the walk.
    for (uint32_t index = 0; list.enumSubKey(index, name) == platform::ERROR_SUCCESS; ++index) {
        RegistryKey sub;
        status = RegistryKey::open(RegistryRoot::LocalMachine, std::string(kUninstallKey) + "\\" + name,
                                   platform::KEY_READ | view, sub);
        if (status != platform::ERROR_SUCCESS) {
            list.close();
            throw std::runtime_error(systemErrorMessage(status));
        }
        std::string value;
        // A subkey without the value is skipped. The text is cut at its first NUL, so padding or a
        // terminator does not end up in the result; without a NUL it is kept whole.
        if (sub.getString(valueName, value, kValueBuffer) == platform::ERROR_SUCCESS)
            values.push_back(value.substr(0, value.find('\0')));
        sub.close();
    }
    list.close();
    return values;
}

bool hasDesktopEntry(const std::string &name)
{
    const std::string wanted = lowerAscii(name);
    const std::string home = Poco::Environment::get("HOME", "");
    std::vector<std::string> roots;
    // The user's own folder is searched first. With neither XDG_DATA_HOME nor HOME set this root
    // is empty, and the loop below passes over it instead of searching "/applications".
    roots.push_back(envOr("XDG_DATA_HOME", home.empty() ? std::string() : home + "/.local/share"));
    Poco::StringTokenizer dirs(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ":",
                               Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
    roots.insert(roots.end(), dirs.begin(), dirs.end());
    for (const auto &root : roots) {
        if (!root.empty() && searchApplications(root + "/applications", wanted, 0))
            return true;
    }
    return false;
}

std::string profileFolder()
{
    // APPDATA wins when both variables are set.
    if (Poco::Environment::has("APPDATA"))
        return Poco::Environment::get("APPDATA") + "/Mozilla/Firefox/Profiles";
    return Poco::Environment::get("HOME") + "/.mozilla/firefox";
}

std::vector<std::string> listProfileDirs(const std::string &folder)
{
    if (!Poco::File(folder).exists()) {
        const std::string text = folder + " not found";
        logger.error(text);
        throw std::runtime_error(text);
    }
    std::vector<std::string> dirs;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        const std::string path = folder + "/" + it.name();
        logger.info("Database dir: " + path);
        dirs.push_back(path);
    }
    return dirs;
}
