#pragma once

#include "opensslowners.h"

#include <QString>
#include <memory>
#include <openssl/evp.h>

class P11Core;
class SmartCardReader;
class TokenLogin;

// An unlocked private key as the key managers hand it out and the unlocked-key
// cache keeps it: shared by whoever still signs with it. A software key is
// freed, and a token's login released, when the last holder lets go.
class UnlockedKey
{
public:
    ~UnlockedKey();
    UnlockedKey(const UnlockedKey &) = delete;
    UnlockedKey &operator=(const UnlockedKey &) = delete;

    // A software key; the handle takes a reference of its own.
    static std::shared_ptr<UnlockedKey> software(EVP_PKEY *key);
    // The key of the certificate with that serial on a logged-in token,
    // reached through core, which the handle takes over.
    static std::shared_ptr<UnlockedKey> token(std::unique_ptr<P11Core> core, std::shared_ptr<TokenLogin> login,
                                              const QString &certificateSerial);

    bool isToken() const { return m_core != nullptr; }
    // The software key, owned by the handle; null for a token key.
    EVP_PKEY *softwareKey() const { return m_key.get(); }
    // The module whose token stays logged in while the handle lives; null for a software key.
    P11Core *p11Core() const { return m_core.get(); }
    // The reader of the logged-in token, while it is present.
    SmartCardReader *reader() const;
    const std::shared_ptr<TokenLogin> &login() const { return m_login; }

    // Signs a base64 SHA-256 digest as signHashWithKey does: 0 with the base64
    // signature in out, 1 when the key cannot sign (token gone or logged out).
    // A token key is looked up at each signature, since a logout elsewhere
    // invalidates the token's key objects.
    int signHash(const QString &hash, QString &out) const;

private:
    UnlockedKey() = default;

    openssl::PkeyPtr m_key;
    std::unique_ptr<P11Core> m_core;
    std::shared_ptr<TokenLogin> m_login;
    QString m_certificateSerial;
    // The token key found at the first signature: a request signs many
    // hashes, and finding a key on the token costs more than signing.
    mutable openssl::PkeyPtr m_tokenKey;
};
