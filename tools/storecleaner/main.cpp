// Removes the database's cloud certificates from the user's store and the
// provider's registration from both registry views.
#include "certificatedao.h"
#include "logger.h"
#include "registry.h"
#include "storeremoval.h"

#include <exception>

int main()
{
    try {
        const std::vector<Certificate> certificates = CertificateDAO::getLocalCertificates();
        for (const Certificate &certificate : certificates) {
            logger.debug("Remove cert of: " + certificate.identifier);
            removeCertificateFromWindowsStore(base64Decode(certificate.certificate));
        }
        deleteProviderKey(platform::KEY_WOW64_32KEY);
        deleteProviderKey(platform::KEY_WOW64_64KEY);
    } catch (const std::exception &e) {
        logger.warn(e.what());
    }
    return 0;
}
