// Registers the signing driver's cryptographic service provider in the
// 32-bit and the 64-bit registry view.
#include "logger.h"
#include "provider.h"
#include "registry.h"
#include "systemerror.h"

#include <stdexcept>
#include <string>

using platform::RegistryKey;
using platform::RegistryRoot;

namespace {

// Turns a failing status into an exception carrying the system's text, so the first failed
// registry step ends the whole registration and main logs the reason.
void check(uint32_t status)
{
    if (status != platform::ERROR_SUCCESS)
        throw std::runtime_error(systemErrorMessage(status));
}

// The view flag goes into both create calls, so parent and subkey land in the same registry view.
RegistryKey createRegistryKey(RegistryRoot root, const std::string &keyPath, const std::string &subKey, uint32_t view)
{
    RegistryKey parent;
    check(RegistryKey::create(root, keyPath, platform::KEY_ALL_ACCESS | view, parent));
    RegistryKey key;
    const uint32_t status = parent.createSubKey(subKey, platform::KEY_ALL_ACCESS | view, key);
    // The parent is closed before the status is checked, because check may throw and would skip
    // the close.
    parent.close();
    check(status);
    return key;
}

void writeProviderValues(const std::string &libraryPath, const std::string &keyPath, uint32_t view)
{
    RegistryKey key = createRegistryKey(RegistryRoot::LocalMachine, keyPath, cspProviderName, view);
    check(key.setString("Image Path", libraryPath));
    check(key.setNumber("SigInFile", 0));
    check(key.setNumber("Type", 1)); // PROV_RSA_FULL
    key.close();
}

// Failure leaves here as an exception, never as false.
bool registerCspProvider(const std::string &libraryPath, uint32_t view)
{
    writeProviderValues(libraryPath, cspProviderKeyPath, view);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        logger.error("Argumento Invalido, passar o caminho das dll csp 32 e 64 bits");
        return 1;
    }
    // One try covers both views: if the 32-bit registration throws, the 64-bit one is not
    // attempted, and the exit code is still 0.
    try {
        registerCspProvider(argv[1], platform::KEY_WOW64_32KEY);
        registerCspProvider(argv[2], platform::KEY_WOW64_64KEY);
    } catch (const std::exception &e) {
        logger.warn(e.what());
    }
    return 0;
}
