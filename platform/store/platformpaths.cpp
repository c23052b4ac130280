/*
 * Works out the two storage roots from the environment on each call, with nothing cached, so a
 * changed variable takes effect at the next call.
 */
#include "platformpaths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace {

std::string fromEnv(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string withoutTrailingSlash(std::string path)
{
    // Stops at one character so that "/" survives; "/data//" becomes "/data".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string PlatformPaths::userRoot()
{
    const std::string root = fromEnv(rootVariable);
    if (!root.empty())
        return withoutTrailingSlash(root) + "/user";
    const std::string xdg = fromEnv("XDG_DATA_HOME");
    // A relative value is ignored, since it would depend on the working directory.
    if (!xdg.empty() && xdg[0] == '/')
        return withoutTrailingSlash(xdg) + "/osmirandel/platform";
    std::string home = fromEnv("HOME");
    if (home.empty()) {
        // Without HOME, the effective user's account entry supplies the folder.
        if (const passwd *pw = getpwuid(geteuid()))
            home = pw->pw_dir;
    }
    return withoutTrailingSlash(home) + "/.local/share/osmirandel/platform";
}

std::string PlatformPaths::machineRoot()
{
    const std::string root = fromEnv(rootVariable);
    if (!root.empty())
        return withoutTrailingSlash(root) + "/machine";
    return "/var/lib/osmirandel/platform";
}

} // namespace platform
