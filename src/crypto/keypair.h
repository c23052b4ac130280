#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

// A private key with its certificate, both owned: destroying the pair frees
// them. Not copyable; take a member out with take*() to keep it longer.
struct KeyPair
{
    KeyPair() = default;
    KeyPair(EVP_PKEY *privateKey, X509 *certificate) : privateKey(privateKey), certificate(certificate) {}
    ~KeyPair();
    KeyPair(const KeyPair &) = delete;
    KeyPair &operator=(const KeyPair &) = delete;

    // Hands the member over to the caller; the pair no longer frees it.
    EVP_PKEY *takePrivateKey();
    X509 *takeCertificate();

    EVP_PKEY *privateKey = nullptr;
    X509 *certificate = nullptr;
};
