#include "crypto/opensslproviders.h"

#include <QDebug>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

bool ensureOpenSslProviders()
{
    static const bool legacyLoaded = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS
                                | OPENSSL_INIT_ADD_ALL_DIGESTS,
                            nullptr);
        // Loading any provider explicitly stops the implicit default one, so load both.
        if (!OSSL_PROVIDER_load(nullptr, "default"))
            qWarning() << "OpenSSL: default provider not loaded";
        const bool legacy = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
        if (!legacy) {
            qWarning() << "OpenSSL: legacy provider not loaded; RC2/3DES PKCS#12 files will not open";
            ERR_clear_error();
        }
        return legacy;
    }();
    return legacyLoaded;
}
