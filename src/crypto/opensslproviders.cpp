#include "crypto/opensslproviders.h"

#include <QDebug>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <cstdlib>

namespace {

OSSL_PROVIDER *defaultProvider = nullptr;
OSSL_PROVIDER *legacyProvider = nullptr;

// Registered after OpenSSL's own clean-up, so it runs before it: a provider
// still loaded then is left behind half torn down.
void unloadProviders()
{
    if (legacyProvider)
        OSSL_PROVIDER_unload(legacyProvider);
    if (defaultProvider)
        OSSL_PROVIDER_unload(defaultProvider);
    legacyProvider = defaultProvider = nullptr;
}

} // namespace

bool ensureOpenSslProviders()
{
    static const bool legacyLoaded = [] {
        OPENSSL_init_crypto(
            OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        // Loading any provider explicitly stops the implicit default one, so load both.
        defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        if (!defaultProvider)
            qWarning() << "OpenSSL: default provider not loaded";
        legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        std::atexit(unloadProviders);
        const bool legacy = legacyProvider != nullptr;
        if (!legacy) {
            qWarning() << "OpenSSL: legacy provider not loaded; RC2/3DES PKCS#12 files will not open";
            ERR_clear_error();
        }
        return legacy;
    }();
    return legacyLoaded;
}
