/*
 * Keeps a user's certificates and private keys as files, one ten-digit folder per entry, and
 * reports results through setLastError. CertContext takes certificates from DER or PKCS#12 data.
 * CertStore::add writes such a context into a temporary folder and renames it into place, and
 * certificates reads the folders back. acquirePrivateKey follows an entry's provider properties to
 * a PrivateKey, which can sign SHA-256 digests if the key is local. The entry id links a context
 * to its folder, so the methods that take a stored context need one read from the same store.
 */
#include "certstore.h"

#include "dataprotection.h"
#include "fsutil.h"
#include "opensslowners.h"
#include "platformpaths.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace platform {
namespace {

constexpr const char *kCertFile = "certificate.der";
constexpr const char *kKeyProvFile = "keyprov.properties";
// Its presence alone makes readEntry set m_hasKey; whether it can be opened shows when the key is
// acquired.
constexpr const char *kKeyFile = "privatekey.protected";
constexpr size_t kIdDigits = 10;
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

// Keeps the .new- and .del- working folders out of listings. It also refuses the empty id of a
// context that was never stored, and any id with a slash or dot, before it becomes part of a path.
bool isEntryId(const std::string &name)
{
    if (name.size() != kIdDigits)
        return false;
    for (char c : name) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::string entryId(unsigned long long n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010llu", n);
    return buf;
}

// One key=value pair per line, the form parseKeyProv reads. The two text fields go through escape
// because the reader splits at newlines; the numbers need no escaping.
std::string formatKeyProv(const KeyProviderInfo &info)
{
    return "container=" + fsutil::escape(info.container) + "\n" + "provider=" + fsutil::escape(info.providerName) + "\n"
           + "provider_type=" + std::to_string(info.providerType) + "\n" + "flags=" + std::to_string(info.flags) + "\n"
           + "key_spec=" + std::to_string(info.keySpec) + "\n";
}

bool parseNumber(const std::string &text, uint32_t &out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text.c_str(), &end, 10);
    // Trailing text such as 12a stops at *end, overflow of unsigned long shows in errno, and the
    // last test limits the rest to 32 bits: 4294967295 passes, 4294967296 does not. out is
    // untouched on failure.
    if (*end || errno || n > 0xFFFFFFFFul)
        return false;
    out = static_cast<uint32_t>(n);
    return true;
}

// Lines without '=' and unknown keys are skipped, and a repeated key takes its last value. One bad
// number rejects the whole text, and so does a missing provider line; other missing fields keep
// their defaults.
std::optional<KeyProviderInfo> parseKeyProv(const std::string &text)
{
    KeyProviderInfo info;
    bool haveProvider = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // Without a final newline this goes one past the size, and the loop ends.
        start = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        bool ok = true;
        if (key == "container") {
            info.container = fsutil::unescape(value);
        } else if (key == "provider") {
            info.providerName = fsutil::unescape(value);
            haveProvider = true;
        } else if (key == "provider_type") {
            ok = parseNumber(value, info.providerType);
        } else if (key == "flags") {
            ok = parseNumber(value, info.flags);
        } else if (key == "key_spec") {
            ok = parseNumber(value, info.keySpec);
        }
        if (!ok)
            return std::nullopt;
    }
    if (!haveProvider)
        return std::nullopt;
    return info;
}

// Filled once by loadPkcs12Providers and released at exit; an entry is null if its provider could
// not be loaded.
OSSL_PROVIDER *pkcs12Providers[2] = {};

// Runs before OpenSSL's own clean-up (registered after it), which would
// otherwise leave the providers still loaded half torn down.
void unloadPkcs12Providers()
{
    for (OSSL_PROVIDER *&provider : pkcs12Providers) {
        if (provider)
            OSSL_PROVIDER_unload(provider);
        provider = nullptr;
    }
}

void loadPkcs12Providers()
{
    // Older PKCS#12 files (RC2, 3DES) need the legacy provider beside the default one.
    static std::once_flag once;
    std::call_once(once, [] {
        // The last argument leaves OpenSSL's fallback providers enabled. A failed load is not
        // reported here; files that need that provider's ciphers then fail when parsed.
        pkcs12Providers[0] = OSSL_PROVIDER_try_load(nullptr, "default", 1);
        pkcs12Providers[1] = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
        // atexit handlers run in reverse order, so registering after the loads, which initialise
        // OpenSSL, puts this one first.
        std::atexit(unloadPkcs12Providers);
    });
}

std::optional<std::vector<unsigned char>> derOf(X509 *cert)
{
    unsigned char *out = nullptr;
    const int len = i2d_X509(cert, &out);
    if (len <= 0)
        return std::nullopt;
    // i2d_X509 allocated the buffer because out was null; owned frees it once the vector has its
    // copy.
    const openssl::Buffer<unsigned char> owned(out);
    return std::vector<unsigned char>(out, out + len);
}

// The PEM text is not encrypted and the returned string is ordinary memory, so the caller has to
// wipe it, as writeEntryFolder does.
std::optional<std::string> keyPem(EVP_PKEY *key)
{
    const openssl::BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio)
        return std::nullopt;
    std::optional<std::string> out;
    if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char *data = nullptr;
        const long len = BIO_get_mem_data(bio.get(), &data);
        if (len > 0)
            out = std::string(data, static_cast<size_t>(len));
    }
    return out;
}

std::shared_ptr<EVP_PKEY> keyFromPem(const std::string &pem)
{
    // The BIO reads pem in place without copying, so pem must outlive it.
    const openssl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return {};
    return openssl::PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

void wipe(std::string &secret)
{
    // The compiler does not drop this overwrite as it might a plain memset before clear, and clear
    // alone would leave the bytes in memory.
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// Null for a file that is missing, not in protected form, not decryptable or not a key; callers
// cannot tell which. The clear PEM is wiped whether or not it parses.
std::shared_ptr<EVP_PKEY> loadKeyFile(const std::string &file)
{
    const auto stored = fsutil::readFile(file);
    if (!stored || !DataProtection::isProtected(*stored))
        return {};
    auto pem = DataProtection::unprotect(*stored);
    if (!pem)
        return {};
    auto key = keyFromPem(*pem);
    wipe(*pem);
    return key;
}

// Tells whether a key file is still the one seen earlier: replacing it by a rename changes the
// inode, rewriting it in place normally changes the time. The comparison ignores valid, so callers
// test that first.
struct KeyFileStamp
{
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const KeyFileStamp &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
    }
};

KeyFileStamp keyFileStamp(const std::string &file)
{
    KeyFileStamp stamp;
    struct stat st
    {
    };
    if (::stat(file.c_str(), &st) != 0)
        return stamp;
    stamp.valid = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

std::mutex &goodKeysMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Stamps of key files that were opened successfully, by path and shared by the whole process. No
// key material is kept here. Use it only with goodKeysMutex held.
std::map<std::string, KeyFileStamp> &goodKeys()
{
    static std::map<std::string, KeyFileStamp> keys;
    return keys;
}

bool knownGoodKey(const std::string &file, const KeyFileStamp &stamp)
{
    std::lock_guard<std::mutex> lock(goodKeysMutex());
    const auto it = goodKeys().find(file);
    return it != goodKeys().end() && it->second == stamp;
}

void rememberGoodKey(const std::string &file, const KeyFileStamp &stamp)
{
    std::lock_guard<std::mutex> lock(goodKeysMutex());
    goodKeys()[file] = stamp;
}

// The name becomes a directory name, so slashes and dots are out. Explicit ranges are used rather
// than isalnum, which depends on the locale.
bool validStoreName(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// ---- CertContext

std::optional<CertContext> CertContext::fromDer(const std::vector<unsigned char> &der)
{
    if (der.empty()) {
        setLastError(CRYPT_E_ASN1_EOD);
        return std::nullopt;
    }
    const unsigned char *p = der.data();
    const openssl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) {
        // 0x30 is the SEQUENCE tag a DER certificate starts with. Input that has it, or is shorter
        // than four bytes, is reported as ending early; anything else as having the wrong tag.
        setLastError(der.size() < 4 || der[0] == 0x30 ? CRYPT_E_ASN1_EOD : CRYPT_E_ASN1_BADTAG);
        return std::nullopt;
    }
    CertContext ctx;
    // d2i_X509 moved p past the certificate, so trailing bytes are dropped: a 900-byte certificate
    // in 1000 bytes of input gives an m_der of 900.
    ctx.m_der.assign(der.data(), p);
    setLastError(ERROR_SUCCESS);
    return ctx;
}

std::optional<std::vector<CertContext>> CertContext::fromPkcs12(const std::vector<unsigned char> &pfx,
                                                                const std::string &password)
{
    loadPkcs12Providers();
    const unsigned char *p = pfx.data();
    const openssl::Pkcs12Ptr p12(pfx.empty() ? nullptr : d2i_PKCS12(nullptr, &p, static_cast<long>(pfx.size())));
    if (!p12) {
        setLastError(CRYPT_E_BAD_ENCODE);
        return std::nullopt;
    }
    // PKCS#12 can encode "no password" as an empty string or as none at all, so an empty password
    // is tried both ways. A file without a MAC goes straight to parsing.
    const bool macOk = !PKCS12_mac_present(p12.get()) || PKCS12_verify_mac(p12.get(), password.c_str(), -1) == 1
                       || (password.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1);
    EVP_PKEY *parsedKey = nullptr;
    X509 *parsedCert = nullptr;
    STACK_OF(X509) *parsedCa = nullptr;
    const bool parsed = macOk && PKCS12_parse(p12.get(), password.c_str(), &parsedKey, &parsedCert, &parsedCa) == 1;
    // Ownership is taken before the result is checked, so the early return frees whatever was set.
    openssl::PkeyPtr key(parsedKey);
    const openssl::X509Ptr cert(parsedCert);
    const openssl::X509StackPtr ca(parsedCa);
    if (!parsed) {
        setLastError(ERROR_INVALID_PASSWORD);
        return std::nullopt;
    }
    std::vector<CertContext> out;
    bool ok = true;
    // The certificate PKCS12_parse matched to the key comes first and is the one that gets it. A
    // key without a certificate is not returned.
    if (cert) {
        if (auto der = derOf(cert.get())) {
            CertContext ctx;
            ctx.m_der = std::move(*der);
            if (key) {
                ctx.m_key = std::move(key);
                ctx.m_hasKey = true;
            }
            out.push_back(std::move(ctx));
        } else {
            ok = false;
        }
    }
    // The remaining certificates follow without keys. One that cannot be encoded fails the whole
    // call instead of being left out.
    for (int i = 0; ok && ca && i < sk_X509_num(ca.get()); ++i) {
        if (auto der = derOf(sk_X509_value(ca.get(), i))) {
            CertContext ctx;
            ctx.m_der = std::move(*der);
            out.push_back(std::move(ctx));
        } else {
            ok = false;
        }
    }
    if (!ok) {
        setLastError(CRYPT_E_BAD_ENCODE);
        return std::nullopt;
    }
    setLastError(ERROR_SUCCESS);
    return out;
}

// ---- PrivateKey

EVP_PKEY *PrivateKey::evpKey() const
{
    // acquirePrivateKey may hand out only the file's path, and the key is then loaded here on
    // first use. A failed load leaves m_key null, so the next call tries again. The returned
    // pointer still belongs to m_key.
    if (!m_key && m_kind == Kind::Local && !m_keyFile.empty())
        m_key = loadKeyFile(m_keyFile);
    return m_key.get();
}

std::optional<std::vector<unsigned char>> PrivateKey::signHash(const std::vector<unsigned char> &digest) const
{
    EVP_PKEY *key = evpKey();
    if (m_kind != Kind::Local || !key) {
        setLastError(NTE_NOT_SUPPORTED);
        return std::nullopt;
    }
    // The caller passes the finished 32-byte SHA-256 value; nothing is hashed here.
    if (digest.size() != SHA256_DIGEST_LENGTH) {
        setLastError(NTE_INVALID_PARAMETER);
        return std::nullopt;
    }
    const openssl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t len = 0;
    // Naming SHA-256 makes OpenSSL put the digest into the DigestInfo structure that PKCS#1 v1.5
    // signatures contain. A key that is not RSA is refused at this step.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
        setLastError(NTE_NOT_SUPPORTED);
        return std::nullopt;
    }
    // With no buffer this call just reports the greatest length, 256 bytes for a 2048-bit RSA key.
    // The second call signs and sets the real length, hence the resize.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1) {
        setLastError(NTE_BAD_KEY);
        return std::nullopt;
    }
    std::vector<unsigned char> sig(len);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) != 1) {
        setLastError(NTE_BAD_KEY);
        return std::nullopt;
    }
    sig.resize(len);
    setLastError(ERROR_SUCCESS);
    return sig;
}

// ---- CertStore

std::optional<CertStore> CertStore::openCurrentUser(const std::string &name)
{
    if (!validStoreName(name)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    const std::string root = PlatformPaths::userRoot();
    CertStore store;
    store.m_dir = root + "/store/" + name;
    // The store's directory is made on first use. makeDirs gives back an errno value, 0 for
    // success, as writeFileAtomic does below.
    if (!fsutil::isDir(store.m_dir)) {
        if (const int err = fsutil::makeDirs(store.m_dir, kDirMode, root)) {
            setLastError(errorFromErrno(err));
            return std::nullopt;
        }
    }
    setLastError(ERROR_SUCCESS);
    return store;
}

std::optional<CertContext> CertStore::readEntry(const std::string &id) const
{
    const std::string dir = m_dir + "/" + id;
    // The certificate is the one file an entry must have. A missing or unparsable provider file
    // leaves m_keyProvider empty, and the key file is looked for but not opened.
    const auto der = fsutil::readFile(dir + "/" + kCertFile);
    if (!der)
        return std::nullopt;
    CertContext ctx;
    ctx.m_der.assign(der->begin(), der->end());
    ctx.m_entryId = id;
    if (const auto prov = fsutil::readFile(dir + "/" + kKeyProvFile))
        ctx.m_keyProvider = parseKeyProv(*prov);
    ctx.m_hasKey = fsutil::exists(dir + "/" + kKeyFile);
    return ctx;
}

std::vector<CertContext> CertStore::certificates() const
{
    std::vector<CertContext> out;
    const auto names = fsutil::listDir(m_dir);
    // An empty result can mean an empty store or an unreadable one; the last error tells them
    // apart.
    if (!names) {
        setLastError(errorFromErrno(errno));
        return out;
    }
    for (const auto &name : *names) {
        if (!isEntryId(name))
            continue;
        // An entry that another process removes between the listing and this read is left out and
        // does not fail the walk.
        if (auto ctx = readEntry(name))
            out.push_back(std::move(*ctx));
    }
    setLastError(ERROR_SUCCESS);
    return out;
}

// Reads the entries until one matches. The result carries the entry id, from which add takes the
// folder to replace.
std::optional<CertContext> CertStore::findExisting(const CertContext &cert) const
{
    for (auto &ctx : certificates()) {
        if (ctx.sameCertificate(cert)) {
            setLastError(ERROR_SUCCESS);
            return ctx;
        }
    }
    setLastError(CRYPT_E_NOT_FOUND);
    return std::nullopt;
}

// Builds a complete entry under a name that isEntryId refuses, so no listing shows it half
// written. tmpDir is set on failure as well, and the caller has to rename or remove that folder.
uint32_t CertStore::writeEntryFolder(const CertContext &cert, std::string &tmpDir) const
{
    tmpDir = m_dir + "/" + fsutil::tempName(".new-");
    if (mkdir(tmpDir.c_str(), kDirMode) != 0)
        return errorFromErrno(errno);
    // mkdir applies the umask, which can take bits away; this sets the mode exactly.
    chmod(tmpDir.c_str(), kDirMode);
    const std::string der(cert.m_der.begin(), cert.m_der.end());
    int err = fsutil::writeFileAtomic(tmpDir, kCertFile, der, kFileMode);
    std::optional<KeyProviderInfo> prov = cert.m_keyProvider;
    if (!err && cert.m_key) {
        std::optional<std::string> pem = keyPem(cert.m_key.get());
        std::string stored;
        if (!pem)
            return NTE_BAD_KEY;
        // protect may throw, so the clear PEM is wiped on that path as well as on the normal one.
        try {
            stored = DataProtection::protect(*pem);
        } catch (const std::exception &) {
            wipe(*pem);
            return ERROR_ACCESS_DENIED;
        }
        wipe(*pem);
        err = fsutil::writeFileAtomic(tmpDir, kKeyFile, stored, kFileMode);
        // A key without provider data, such as one from a PKCS#12 file, gets the local provider's
        // name. acquirePrivateKey needs that name to look for the key file in this folder.
        if (!prov) {
            KeyProviderInfo local;
            local.container = fsutil::tempName("key-");
            local.providerName = localProviderName;
            local.providerType = localProviderType;
            local.keySpec = 1;
            prov = local;
        }
    } else if (!err && cert.m_hasKey && !cert.m_entryId.empty()) {
        // A stored context carries its key file along.
        if (const auto stored = fsutil::readFile(m_dir + "/" + cert.m_entryId + "/" + kKeyFile))
            err = fsutil::writeFileAtomic(tmpDir, kKeyFile, *stored, kFileMode);
    }
    if (!err && prov)
        err = fsutil::writeFileAtomic(tmpDir, kKeyProvFile, formatKeyProv(*prov), kFileMode);
    return err ? errorFromErrno(err) : ERROR_SUCCESS;
}

std::optional<CertContext> CertStore::add(const CertContext &cert, AddDisposition disposition)
{
    if (cert.m_der.empty()) {
        setLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    // The new entry is finished before the store changes, so a failure here leaves the existing
    // entries as they were.
    std::string tmpDir;
    if (const uint32_t status = writeEntryFolder(cert, tmpDir)) {
        fsutil::removeTree(tmpDir);
        setLastError(status);
        return std::nullopt;
    }
    if (disposition == AddDisposition::ReplaceExisting) {
        // Without a match the certificate gets a new id further down.
        if (const auto existing = findExisting(cert)) {
            const std::string target = m_dir + "/" + existing->m_entryId;
            const std::string doomed = m_dir + "/" + fsutil::tempName(".del-");
            // rename cannot put a folder over one that has files in it, so the old entry is moved
            // aside first. The new one takes over its id, and contexts read earlier still point to
            // the right folder.
            if (rename(target.c_str(), doomed.c_str()) != 0) {
                setLastError(errorFromErrno(errno));
                fsutil::removeTree(tmpDir);
                return std::nullopt;
            }
            if (rename(tmpDir.c_str(), target.c_str()) != 0) {
                // Saved because the rename back and removeTree may change errno.
                const int err = errno;
                // The old entry goes back under its id, or it would drop out of the store.
                rename(doomed.c_str(), target.c_str());
                fsutil::removeTree(tmpDir);
                setLastError(errorFromErrno(err));
                return std::nullopt;
            }
            fsutil::removeTree(doomed);
            return readEntry(existing->m_entryId);
        }
    }
    // The next id after the highest one; a rename onto an id taken meanwhile
    // by another process fails, and the next id is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Entries 3 and 7 give 8, and an empty store gives 1; gaps are not refilled.
        unsigned long long next = 1;
        if (const auto names = fsutil::listDir(m_dir)) {
            for (const auto &name : *names) {
                if (isEntryId(name))
                    next = std::max(next, std::strtoull(name.c_str(), nullptr, 10) + 1);
            }
        }
        // The listing is fresh in each round and attempt comes on top. If 8 is taken just before
        // the rename, the next round sees 8, computes 9 and tries 10, so a number can be skipped.
        const std::string id = entryId(next + static_cast<unsigned long long>(attempt));
        const std::string target = m_dir + "/" + id;
        // rename would silently replace an empty folder of that name, so a name in use is passed
        // over beforehand.
        if (fsutil::exists(target))
            continue;
        if (rename(tmpDir.c_str(), target.c_str()) == 0) {
            setLastError(ERROR_SUCCESS);
            return readEntry(id);
        }
        // These two mean the id was taken after the check above. Any other error would come back
        // with the next id too, so the loop ends.
        if (errno != EEXIST && errno != ENOTEMPTY) {
            setLastError(errorFromErrno(errno));
            break;
        }
    }
    fsutil::removeTree(tmpDir);
    return std::nullopt;
}

bool CertStore::remove(const CertContext &stored)
{
    // Contexts from fromDer or fromPkcs12 have no entry id and end here; pass one that was read
    // from the store.
    if (!isEntryId(stored.m_entryId)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::string target = m_dir + "/" + stored.m_entryId;
    if (!fsutil::isDir(target)) {
        setLastError(CRYPT_E_NOT_FOUND);
        return false;
    }
    // Out of sight first, then removed: a walk never sees half an entry.
    const std::string doomed = m_dir + "/" + fsutil::tempName(".del-");
    if (rename(target.c_str(), doomed.c_str()) != 0) {
        setLastError(errorFromErrno(errno));
        return false;
    }
    // The entry is already gone for readers. Should files be left behind, they sit under a .del-
    // name that listings skip, and the removal still counts as done.
    fsutil::removeTree(doomed);
    setLastError(ERROR_SUCCESS);
    return true;
}

bool CertStore::setKeyProviderInfo(const CertContext &stored, const KeyProviderInfo &info)
{
    const std::string dir = m_dir + "/" + stored.m_entryId;
    if (!isEntryId(stored.m_entryId) || !fsutil::isDir(dir)) {
        setLastError(CRYPT_E_NOT_FOUND);
        return false;
    }
    // Replaces the properties and leaves any key file alone. With a provider name other than
    // localProviderName, acquirePrivateKey no longer looks at that key file.
    if (const int err = fsutil::writeFileAtomic(dir, kKeyProvFile, formatKeyProv(info), kFileMode)) {
        setLastError(errorFromErrno(err));
        return false;
    }
    setLastError(ERROR_SUCCESS);
    return true;
}

std::optional<KeyProviderInfo> CertStore::keyProviderInfo(const CertContext &stored) const
{
    if (!isEntryId(stored.m_entryId)) {
        setLastError(CRYPT_E_NOT_FOUND);
        return std::nullopt;
    }
    const auto text = fsutil::readFile(m_dir + "/" + stored.m_entryId + "/" + kKeyProvFile);
    if (!text) {
        // Depends on errno as readFile left it, so no other call may come between.
        setLastError(errno == ENOENT ? CRYPT_E_NOT_FOUND : errorFromErrno(errno));
        return std::nullopt;
    }
    auto info = parseKeyProv(*text);
    // Properties that cannot be parsed are reported as if there were none.
    setLastError(info ? ERROR_SUCCESS : CRYPT_E_NOT_FOUND);
    return info;
}

bool CertStore::importPkcs12(const std::vector<unsigned char> &pfx, const std::string &password)
{
    const auto contexts = CertContext::fromPkcs12(pfx, password);
    if (!contexts)
        return false;
    // Entries are added one by one without rollback: if the third fails, the first two stay in the
    // store, and the last error is the one add set.
    for (const auto &ctx : *contexts) {
        if (!add(ctx, AddDisposition::ReplaceExisting))
            return false;
    }
    setLastError(ERROR_SUCCESS);
    return true;
}

std::optional<PrivateKey> CertStore::acquirePrivateKey(const CertContext &stored, uint32_t flags) const
{
    const auto info = keyProviderInfo(stored);
    if (!info) {
        setLastError(CRYPT_E_NO_KEY_PROPERTY);
        return std::nullopt;
    }
    PrivateKey key;
    key.m_info = *info;
    // The key of another provider is not in this store. The caller gets its description only, and
    // signHash on it fails with NTE_NOT_SUPPORTED; the flag turns that into a refusal here.
    if (info->providerName != localProviderName) {
        if (flags & CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG) {
            setLastError(NTE_NOT_SUPPORTED);
            return std::nullopt;
        }
        key.m_kind = PrivateKey::Kind::Provider;
        setLastError(ERROR_SUCCESS);
        return key;
    }
    const std::string file = m_dir + "/" + stored.m_entryId + "/" + kKeyFile;
    // The list reloads every few seconds: a key file already opened whole in
    // this process, and unchanged since, is not decrypted and parsed again
    // until the key is used.
    const KeyFileStamp stamp = keyFileStamp(file);
    if (stamp.valid && knownGoodKey(file, stamp)) {
        key.m_keyFile = file;
        key.m_kind = PrivateKey::Kind::Local;
        setLastError(ERROR_SUCCESS);
        return key;
    }
    // The first use in this process, or a changed file, pays for the full load, so a damaged key
    // is reported now and not at signing.
    key.m_key = loadKeyFile(file);
    if (!key.m_key) {
        setLastError(NTE_BAD_KEYSET);
        return std::nullopt;
    }
    // The stamp was taken before the load. If the file was replaced in between, the remembered
    // stamp is the old one, does not match next time, and the key is loaded again.
    if (stamp.valid)
        rememberGoodKey(file, stamp);
    key.m_kind = PrivateKey::Kind::Local;
    setLastError(ERROR_SUCCESS);
    return key;
}

} // namespace platform
