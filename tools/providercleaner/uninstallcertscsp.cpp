// Deletes from the user's "MY" store every certificate whose key belongs to
// the signing driver's provider, whether or not the database still lists it.
#include "certstore.h"

#include <cstdio>

namespace {
constexpr const char *pszStoreName = "Osmirandel AP Provider";
constexpr const char *providerName = "Osmirandel AP Provider";
} // namespace

int main()
{
    auto store = platform::CertStore::openCurrentUser("MY");
    if (!store) {
        std::printf("The store was not opened.\n");
        return 1;
    }
    std::printf("The %s store has been opened. \n", pszStoreName);
    // A snapshot of the store: deleting the current entry does not disturb the walk.
    for (const platform::CertContext &cert : store->certificates()) {
        const auto info = store->keyProviderInfo(cert);
        if (!info || info->providerName.empty())
            continue;
        if (info->providerName != providerName)
            continue;
        std::printf("Found Osmirandel AP Provider\n");
        if (!store->remove(cert)) {
            std::printf("Failed CertDeleteCertificateFromStore\n");
            return 1;
        }
        std::printf("Deleted Osmirandel AP Provider\n");
    }
    return 0;
}
