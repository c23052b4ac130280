/*
 * Frees what the pair still holds; OpenSSL's free functions accept null, so members taken out need
 * no test.
 */
#include "crypto/keypair.h"

KeyPair::~KeyPair()
{
    EVP_PKEY_free(privateKey);
    X509_free(certificate);
}

EVP_PKEY *KeyPair::takePrivateKey()
{
    EVP_PKEY *key = privateKey;
    privateKey = nullptr;
    return key;
}

X509 *KeyPair::takeCertificate()
{
    X509 *cert = certificate;
    certificate = nullptr;
    return cert;
}
