/*
 * Undoes an installation in two independent parts: certificates in the user's store and the
 * provider's key in the registry. For a certificate, the Base64 text is decoded to DER, turned
 * into a context and matched against the store, and the match is deleted. Certificate failures are
 * logged and answered with false, while registry failures are thrown to the caller.
 */
#include "storeremoval.h"

#include "certstore.h"
#include "logger.h"
#include "provider.h"
#include "registry.h"
#include "systemerror.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>

#include <sstream>
#include <stdexcept>

// Bad input gives a shorter or empty result, not an error: "TWFu*" yields the three bytes of
// "Man".
std::vector<unsigned char> base64Decode(const std::string &text)
{
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::vector<unsigned char> bytes;
    try {
        // One byte at a time: a bad character throws, and what came before stays.
        for (int c = decoder.get(); c != std::char_traits<char>::eof(); c = decoder.get())
            bytes.push_back(static_cast<unsigned char>(c));
    } catch (const Poco::Exception &) {
    }
    return bytes;
}

// Call it directly after the failing store call, since a later call may replace the last error.
std::string lastErrorMessage()
{
    return systemErrorMessage(platform::lastError());
}

// False means either not found or failed; only the log tells them apart. Catching here lets a
// caller's loop go on to the next certificate.
bool removeCertificateFromWindowsStore(const std::vector<unsigned char> &der)
{
    logger.trace("Entering removeCertificateFromWindowsStore()");
    try {
        logger.trace("Opening the Certificate Store");
        auto store = platform::CertStore::openCurrentUser("MY");
        if (!store)
            throw std::runtime_error("Failed to open the Certificate Store: " + lastErrorMessage());
        logger.trace("Creating certificate context");
        const auto context = platform::CertContext::fromDer(der);
        if (!context)
            throw std::runtime_error("Could not create certificate context: " + lastErrorMessage());
        logger.trace("Searching certificate in Store");
        const auto found = store->findExisting(*context);
        if (!found) {
            logger.warn("Certificate not found in Store");
            return false;
        }
        if (!store->remove(*found))
            throw std::runtime_error(lastErrorMessage());
        logger.debug("Certificate removed");
        return true;
    } catch (const std::exception &e) {
        logger.error(e.what());
    }
    return false;
}

void deleteProviderKey(uint32_t view)
{
    using platform::RegistryKey;
    RegistryKey key;
    uint32_t status =
        RegistryKey::open(platform::RegistryRoot::LocalMachine, cspProviderKeyPath, platform::KEY_READ | view, key);
    if (status != platform::ERROR_SUCCESS)
        throw std::runtime_error(systemErrorMessage(status));
    status = key.deleteSubKey(cspProviderName, view);
    // The status is already held locally, so the key is closed on success and failure alike before
    // the throw.
    key.close();
    if (status != platform::ERROR_SUCCESS)
        throw std::runtime_error(systemErrorMessage(status));
}
