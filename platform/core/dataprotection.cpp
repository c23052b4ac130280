/*
 * Turns a secret into storable text and back, using one key file per user that is read again on
 * each call. protect() creates the key when there is none, encrypts under a fresh IV and returns
 * the prefix followed by the base64 of IV, ciphertext and tag. unprotect() takes that layout apart
 * in the same order but never creates a key, since a new one could not open an old value. Failures
 * to encrypt are thrown, while a value that cannot be opened is an empty optional.
 */
#include "dataprotection.h"

#include "opensslowners.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// These sizes fix the stored layout, and changing one makes existing values unreadable. Five clear
// bytes become 12 + 5 + 16 = 33, which is 44 base64 characters, or 51 with the prefix.
constexpr size_t kKeySize = 32;
constexpr size_t kIvSize = 12;
constexpr size_t kTagSize = 16;

// A variable that is set but empty counts as unset. Without HOME the folder comes from the
// password database entry of the effective user.
std::string userDataDir()
{
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg)
        return std::string(xdg) + "/osmirandel";
    const char *home = std::getenv("HOME");
    std::string base;
    if (home && *home) {
        base = home;
    } else if (const passwd *pw = getpwuid(geteuid())) {
        base = pw->pw_dir;
    }
    return base + "/.local/share/osmirandel";
}

void makeDirs(const std::string &path)
{
    // Parents may be shared folders; only the last level is ours and private.
    for (size_t pos = 1; pos != std::string::npos;) {
        // The search starts past the leading slash, so /srv/data/osmirandel is made as /srv,
        // /srv/data and then the whole path, where the search finds no further slash and ends the
        // loop.
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        // A level that already exists is accepted and keeps the mode it has.
        if (mkdir(part.c_str(), pos == std::string::npos ? 0700 : 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + part + ": " + std::strerror(errno));
    }
}

// False for a file that is missing or shorter than 32 bytes. The buffer may have been overwritten
// by then, so only the result says whether it holds a key.
bool readKey(const std::string &file, std::vector<unsigned char> &key)
{
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    key.assign(kKeySize, 0);
    const ssize_t n = read(fd, key.data(), key.size());
    close(fd);
    return n == static_cast<ssize_t>(kKeySize);
}

// With create false a missing key gives an empty vector, which callers must check for; with create
// true the answer is a full key or an exception.
std::vector<unsigned char> userKey(bool create)
{
    const std::string file = DataProtection::keyFilePath();
    std::vector<unsigned char> key;
    if (readKey(file, key))
        return key;
    if (!create)
        return {};
    const std::string dir = userDataDir();
    makeDirs(dir);
    key.assign(kKeySize, 0);
    if (RAND_bytes(key.data(), kKeySize) != 1)
        throw std::runtime_error("no random bytes for the protection key");
    // Write a private temporary file, then link it into place: a concurrent
    // first use by another process keeps whichever key landed first.
    std::string tmpl = dir + "/.key.XXXXXX";
    // mkstemp writes the final name into its argument, so it needs a writable buffer ending in a
    // null.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("cannot create the protection key");
    fchmod(fd, 0600);
    // Synced before the link, so the key's real name never leads to a half-written file.
    const bool written = write(fd, key.data(), key.size()) == static_cast<ssize_t>(kKeySize) && fsync(fd) == 0;
    close(fd);
    // link fails when the name exists, where a rename would replace the key and make values
    // protected under it unreadable.
    const bool linked = written && link(name.data(), file.c_str()) == 0;
    unlink(name.data());
    // After a lost race this reads the winner's key over the one generated here, so both processes
    // go on with the same key.
    if (!linked && !readKey(file, key))
        throw std::runtime_error("cannot store the protection key");
    return key;
}

std::string base64(const std::vector<unsigned char> &data)
{
    // Four characters for every three bytes begun: 28 bytes give 40. The null that EVP_EncodeBlock
    // adds falls on the string's own terminator.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::optional<std::vector<unsigned char>> unbase64(const std::string &text)
{
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::vector<unsigned char> out(3 * text.size() / 4);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: QQ== decodes to 3, and the two equals signs
    // bring it down to the 1 real byte.
    size_t len = static_cast<size_t>(n);
    if (text[text.size() - 1] == '=')
        --len;
    if (text[text.size() - 2] == '=')
        --len;
    out.resize(len);
    return out;
}

// AES-256-GCM looked up in the providers once a process: the built-in
// getter makes OpenSSL look it up again at every initialisation.
const EVP_CIPHER *aesGcm()
{
    static const EVP_CIPHER *const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return fetched ? fetched : EVP_aes_256_gcm();
}

} // namespace

std::string DataProtection::keyFilePath()
{
    return userDataDir() + "/protection.key";
}

bool DataProtection::isProtected(const std::string &stored)
{
    return stored.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string DataProtection::protect(const std::string &clear)
{
    // Returns before userKey(), so an empty value does not create a key file.
    if (clear.empty())
        return {};
    const std::vector<unsigned char> key = userKey(true);
    std::vector<unsigned char> blob(kIvSize + clear.size() + kTagSize);
    // GCM must not repeat an IV under the same key. A new one each time also means that equal
    // values are stored as different texts.
    if (RAND_bytes(blob.data(), kIvSize) != 1)
        throw std::runtime_error("no random bytes for protection");
    const openssl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), aesGcm(), nullptr, key.data(), blob.data()) == 1
        && EVP_EncryptUpdate(ctx.get(), blob.data() + kIvSize, &len,
                             reinterpret_cast<const unsigned char *>(clear.data()), static_cast<int>(clear.size()))
               == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), blob.data() + kIvSize + total, &len) == 1;
    // The tag exists only once the final step has run. The ciphertext is as long as the clear
    // text, so the tag starts right after it.
    ok =
        ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, blob.data() + kIvSize + clear.size()) == 1;
    if (!ok)
        throw std::runtime_error("protection failed");
    return std::string(prefix) + base64(blob);
}

std::optional<std::string> DataProtection::unprotect(const std::string &stored)
{
    if (!isProtected(stored))
        return stored;
    const auto blob = unbase64(stored.substr(std::strlen(prefix)));
    // Exactly 28 bytes is accepted and stands for an empty ciphertext.
    if (!blob || blob->size() < kIvSize + kTagSize)
        return std::nullopt;
    std::vector<unsigned char> key;
    try {
        key = userKey(false);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (key.size() != kKeySize)
        return std::nullopt;
    const size_t ctSize = blob->size() - kIvSize - kTagSize;
    std::string clear(ctSize, '\0');
    const openssl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // Copied because the control call takes a pointer to non-const data and the blob is const.
    std::vector<unsigned char> tag(blob->end() - kTagSize, blob->end());
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), aesGcm(), nullptr, key.data(), blob->data()) == 1
              && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(clear.data()), &len,
                                   blob->data() + kIvSize, static_cast<int>(ctSize))
                     == 1
              && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
    int finalLen = 0;
    // The final step compares the tag. Until it succeeds the decrypted bytes are unverified, so a
    // failure discards them all.
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(clear.data()) + len, &finalLen) == 1;
    if (!ok)
        return std::nullopt;
    return clear;
}

} // namespace platform
