#pragma once

#include "platformerror.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The current user's certificate store stand-in ("MY" and any other system
// store name): one folder per certificate (layout in platform/README.md).
// Failing calls answer false / nullopt and set lastError(), as the CryptoAPI
// calls set GetLastError.
namespace platform {

// CERT_KEY_PROV_INFO_PROP_ID: where a certificate's private key lives.
struct KeyProviderInfo
{
    std::string container;     // key container name
    std::string providerName;  // provider name
    uint32_t providerType = 0; // e.g. 1, PROV_RSA_FULL
    uint32_t flags = 0;
    uint32_t keySpec = 0; // 1 AT_KEYEXCHANGE, 2 AT_SIGNATURE, 3 both as the provider binding uses

    bool operator==(const KeyProviderInfo &o) const
    {
        return container == o.container && providerName == o.providerName && providerType == o.providerType
               && flags == o.flags && keySpec == o.keySpec;
    }
};

// CertAddCertificateContextToStore dispositions.
enum class AddDisposition {
    AddAlways,       // CERT_STORE_ADD_ALWAYS: a further copy even when the store holds one
    ReplaceExisting, // CERT_STORE_ADD_REPLACE_EXISTING: an existing copy (same DER) is replaced in place
};

// CryptAcquireCertificatePrivateKey flags.
enum : uint32_t {
    CRYPT_ACQUIRE_SILENT_FLAG = 0x00000040,
    CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG = 0x00010000,
    CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG = 0x00040000,
};

class CertStore;

// A certificate with its properties (the PCCERT_CONTEXT stand-in): made from
// DER, read from a PKCS#12 file, or enumerated from a store.
class CertContext
{
public:
    // CertCreateCertificateContext: the DER of one X.509 certificate.
    // Fails with CRYPT_E_ASN1_EOD (no or cut data) or CRYPT_E_ASN1_BADTAG.
    static std::optional<CertContext> fromDer(const std::vector<unsigned char> &der);

    // PFXImportCertStore: every certificate of a PKCS#12 file, the one that
    // belongs to the private key first (carrying that key), then the others
    // in file order. A wrong password fails with ERROR_INVALID_PASSWORD,
    // data that is no PKCS#12 with CRYPT_E_BAD_ENCODE.
    static std::optional<std::vector<CertContext>> fromPkcs12(const std::vector<unsigned char> &pfx,
                                                              const std::string &password);

    const std::vector<unsigned char> &der() const { return m_der; }
    // CERT_FIND_EXISTING: the same certificate, byte for byte.
    bool sameCertificate(const CertContext &other) const { return m_der == other.m_der; }

    // The entry id in its store ("0000000001"...); empty for a context not in a store.
    const std::string &entryId() const { return m_entryId; }

    // The key-provider property as the context carries it. For a context
    // not in a store, setKeyProviderInfo sets it in memory (it goes into the
    // store with add); for a stored one use CertStore::setKeyProviderInfo.
    const std::optional<KeyProviderInfo> &keyProviderInfo() const { return m_keyProvider; }
    void setKeyProviderInfo(const KeyProviderInfo &info) { m_keyProvider = info; }

    // Whether a private key goes (or went) with the certificate into the store.
    bool hasPrivateKey() const { return m_hasKey; }

private:
    friend class CertStore;
    std::vector<unsigned char> m_der;
    std::string m_entryId;
    std::optional<KeyProviderInfo> m_keyProvider;
    bool m_hasKey = false;
    std::shared_ptr<EVP_PKEY> m_key; // only while a PKCS#12 key is on its way into a store
};

// A certificate's acquired private key (the NCRYPT_KEY_HANDLE / HCRYPTPROV stand-in).
class PrivateKey
{
public:
    enum class Kind {
        Local,    // kept (protected) in the store itself; signs here
        Provider, // bound to another provider (such as the signing driver's); no key here
    };

    Kind kind() const { return m_kind; }
    const std::string &providerName() const { return m_info.providerName; } // PP_NAME
    uint32_t providerType() const { return m_info.providerType; }           // PP_PROVTYPE
    const KeyProviderInfo &info() const { return m_info; }
    // The OpenSSL key of a local key, else nullptr; owned by this object.
    // A key already seen whole in this process is opened on first use.
    EVP_PKEY *evpKey() const;

    // NCryptSignHash with BCRYPT_PAD_PKCS1 and "SHA256": the PKCS#1 v1.5
    // signature of a 32-byte SHA-256 digest. Fails with NTE_INVALID_PARAMETER
    // for another length and NTE_NOT_SUPPORTED for a provider-bound key.
    std::optional<std::vector<unsigned char>> signHash(const std::vector<unsigned char> &digest) const;

private:
    friend class CertStore;
    Kind m_kind = Kind::Provider;
    KeyProviderInfo m_info;
    std::string m_keyFile;
    mutable std::shared_ptr<EVP_PKEY> m_key;
};

class CertStore
{
public:
    // The provider name and type that a key kept in the store itself reports.
    static constexpr const char *localProviderName = "Platform Software Key Storage Provider";
    static constexpr uint32_t localProviderType = 24; // PROV_RSA_AES

    // CertOpenStore(CERT_STORE_PROV_SYSTEM, CERT_SYSTEM_STORE_CURRENT_USER, name)
    // and CertOpenSystemStoreA: the store, created when missing.
    static std::optional<CertStore> openCurrentUser(const std::string &name = "MY");

    // CertEnumCertificatesInStore: every certificate, in the order they were
    // added (a replaced copy keeps its place). A snapshot: deleting entries
    // while walking it is safe.
    std::vector<CertContext> certificates() const;

    // CertFindCertificateInStore(CERT_FIND_EXISTING): the first stored copy of
    // the same certificate; CRYPT_E_NOT_FOUND when none.
    std::optional<CertContext> findExisting(const CertContext &cert) const;

    // CertAddCertificateContextToStore: adds the certificate with its
    // key-provider property and private key; answers the stored context.
    std::optional<CertContext> add(const CertContext &cert, AddDisposition disposition);

    // CertDeleteCertificateFromStore: deletes that one stored entry.
    bool remove(const CertContext &stored);

    // CertSetCertificateContextProperty / CertGetCertificateContextProperty
    // with CERT_KEY_PROV_INFO_PROP_ID on a stored entry; reading an entry
    // without the property fails with CRYPT_E_NOT_FOUND.
    bool setKeyProviderInfo(const CertContext &stored, const KeyProviderInfo &info);
    std::optional<KeyProviderInfo> keyProviderInfo(const CertContext &stored) const;

    // PFXImportCertStore and then every certificate added with
    // ReplaceExisting (the desktop application's PKCS#12 import). The key is
    // stored protected for the current user, never in the clear.
    bool importPkcs12(const std::vector<unsigned char> &pfx, const std::string &password);

    // CryptAcquireCertificatePrivateKey. An entry without the key-provider
    // property fails with CRYPT_E_NO_KEY_PROPERTY; one bound to another
    // provider answers a Provider key (name and type, nothing to sign with),
    // or fails with NTE_NOT_SUPPORTED under CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG
    // (such providers are classic ones); a local key that cannot be read or
    // opened fails with NTE_BAD_KEYSET.
    std::optional<PrivateKey> acquirePrivateKey(const CertContext &stored, uint32_t flags = 0) const;

    // The store's folder.
    const std::string &path() const { return m_dir; }

private:
    std::string m_dir;
    std::optional<CertContext> readEntry(const std::string &id) const;
    uint32_t writeEntryFolder(const CertContext &cert, std::string &tmpDir) const;
};

} // namespace platform
