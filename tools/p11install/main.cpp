// Adds the signing driver's PKCS#11 module to every Firefox profile that
// already has a writable "pkcs11.txt", for the 32-bit and the 64-bit module.
#include "firefox.h"
#include "logger.h"
#include "registry.h"

#include <Poco/File.h>

#include <boost/format.hpp>

#include <fstream>
#include <string>

namespace {

// Line feeds that make a non-empty file end in an empty line, so the entry
// appended after them cannot run into the last line of another module's entry.
std::string paddingBefore(const std::string &file)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    if (size <= 0)
        return {};
    const std::streamoff tail = size < 3 ? size : 3;
    std::string last(static_cast<size_t>(tail), '\0');
    in.seekg(size - tail);
    in.read(&last[0], tail);
    if (last.back() != '\n')
        return "\n\n";
    last.pop_back();
    if (!last.empty() && last.back() == '\r')
        last.pop_back();
    // Ends in an empty line: the line feed closes a line that is empty itself.
    if (last.empty() ? size <= 2 : last.back() == '\n')
        return {};
    return "\n";
}

bool addModuleToProfiles(const std::string &modulePath, uint32_t view)
{
    const std::string folder = profileFolder();
    if (modulePath.find_first_of("\r\n") != std::string::npos) {
        logger.error("A module path with a line break is refused");
        return false;
    }
    if (!Poco::File(modulePath).exists()) {
        logger.error(modulePath + " not found");
        return false;
    }
    for (const std::string &profile : listProfileDirs(folder)) {
        const std::string moduleName = (boost::format("%1% %2%") % pkcs11ModuleName % architectureWord(view)).str();
        const std::string file = profile + "/pkcs11.txt";
        Poco::File target(file);
        if (!target.exists() || !target.canWrite())
            continue;
        const std::string padding = paddingBefore(file);
        std::ofstream out(file, std::ios::app | std::ios::binary);
        if (!out.good()) {
            logger.warn(file + " is not good for writing");
            continue;
        }
        logger.debug("Writing to " + file);
        out << padding << (boost::format("library=%1%\nname=%2%\n\n") % modulePath % moduleName).str();
        out.close();
        if (out.fail())
            logger.warn(file + " is not good for writing");
    }
    return true;
}

void installPkcs11Module(const std::string &modulePath, uint32_t view)
{
    if (!isFirefoxInstalled(view))
        return;
    logger.info("Installing PKCS#11 module to \"Firefox Quantum\"");
    addModuleToProfiles(modulePath, view);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        logger.error("Argumento Invalido, passar o caminho das dll pkcs11 32 e 64 bits");
        return 1;
    }
    try {
        installPkcs11Module(argv[1], platform::KEY_WOW64_32KEY);
        installPkcs11Module(argv[2], platform::KEY_WOW64_64KEY);
    } catch (const std::exception &e) {
        logger.warn(e.what());
    }
    return 0;
}
