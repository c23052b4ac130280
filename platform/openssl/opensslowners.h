#pragma once

// Owners of the OpenSSL objects the code allocates: each frees its object
// with the free function of its type when it goes. Only for what the code
// owns: what a get0 call answers belongs to the object it came from, and a
// libp11 certificate to its token.
//
// Where OpenSSL takes an object over (a set0 call, a push onto a stack),
// release() it from its owner right after the call succeeds.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace openssl {

template <auto Free>
struct Deleter
{
    template <typename T>
    void operator()(T *object) const
    {
        Free(object);
    }
};

template <typename T, auto Free>
using Owner = std::unique_ptr<T, Deleter<Free>>;

using BioPtr = Owner<BIO, BIO_free>;
using BignumPtr = Owner<BIGNUM, BN_free>;
using PkeyPtr = Owner<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = Owner<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CipherCtxPtr = Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using LibCtxPtr = Owner<OSSL_LIB_CTX, OSSL_LIB_CTX_free>;

using X509Ptr = Owner<X509, X509_free>;
using ExtensionPtr = Owner<X509_EXTENSION, X509_EXTENSION_free>;
using GeneralNamePtr = Owner<GENERAL_NAME, GENERAL_NAME_free>;
using GeneralNamesPtr = Owner<GENERAL_NAMES, GENERAL_NAMES_free>;
using PolicyInfoPtr = Owner<POLICYINFO, POLICYINFO_free>;
using PoliciesPtr = Owner<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free>;

using Asn1ObjectPtr = Owner<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1StringPtr = Owner<ASN1_STRING, ASN1_STRING_free>;
using Asn1IntegerPtr = Owner<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1TypePtr = Owner<ASN1_TYPE, ASN1_TYPE_free>;

using Pkcs12Ptr = Owner<PKCS12, PKCS12_free>;
using PbeParamPtr = Owner<PBEPARAM, PBEPARAM_free>;
using Pbe2ParamPtr = Owner<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2ParamPtr = Owner<PBKDF2PARAM, PBKDF2PARAM_free>;

// Bytes or text that OpenSSL allocated for the caller (i2d_*, BN_bn2hex,
// ASN1_STRING_to_UTF8, X509_NAME_oneline).
struct BufferFree
{
    void operator()(void *buffer) const { OPENSSL_free(buffer); }
};
template <typename T>
using Buffer = std::unique_ptr<T, BufferFree>;

// Stacks that own what they hold: freeing one frees its members too.
using X509Stack = STACK_OF(X509);
using Pkcs7Stack = STACK_OF(PKCS7);
using SafeBagStack = STACK_OF(PKCS12_SAFEBAG);

struct X509StackFree
{
    void operator()(X509Stack *stack) const { sk_X509_pop_free(stack, X509_free); }
};
using X509StackPtr = std::unique_ptr<X509Stack, X509StackFree>;

struct Pkcs7StackFree
{
    void operator()(Pkcs7Stack *stack) const { sk_PKCS7_pop_free(stack, PKCS7_free); }
};
using Pkcs7StackPtr = std::unique_ptr<Pkcs7Stack, Pkcs7StackFree>;

struct SafeBagStackFree
{
    void operator()(SafeBagStack *stack) const { sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free); }
};
using SafeBagStackPtr = std::unique_ptr<SafeBagStack, SafeBagStackFree>;

// An owner of a reference of its own on an object someone else holds too;
// empty for a null object or when OpenSSL refuses the reference.
inline PkeyPtr newReference(EVP_PKEY *key)
{
    return PkeyPtr(key && EVP_PKEY_up_ref(key) == 1 ? key : nullptr);
}

inline X509Ptr newReference(X509 *certificate)
{
    return X509Ptr(certificate && X509_up_ref(certificate) == 1 ? certificate : nullptr);
}

} // namespace openssl
