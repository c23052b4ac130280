/*
 * Encrypts and decrypts texts under a password, signs ready-made SHA-256 digests with RSA and
 * makes random texts, using OpenSSL. encryptWithPassword and decryptWithPassword both take key and
 * IV from deriveKeyAndIv, so a cryptogram opens only with the password and salt it was made with,
 * and the caller must keep the salt. The free functions share no state, while each CryptoHelper
 * owns its generator. Failures come back as false, an empty value or 1.
 */
#include "crypto/cryptohelper.h"

#include "opensslowners.h"

#include <QDebug>
#include <QVector>
#include <algorithm>
#include <iterator>
#include <cstdio>
#include <memory>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 26 + 26 + 10 characters, without the terminating zero that sizeof would count; change it
// together with the alphabet.
constexpr int kAlphabetSize = 62;
// EVP_BytesToKey reads exactly eight salt bytes, so a shorter salt must be refused beforehand.
constexpr int kSaltBytes = 8;
constexpr int kRounds = 100;
constexpr int kSha256Size = 32;

QRandomGenerator seededGenerator()
{
    // Starts at zero so that a failed RAND_bytes that wrote nothing is noticed by the all-zero
    // test below.
    quint32 seed[8] = {};
    RAND_poll();
    if (RAND_bytes(reinterpret_cast<unsigned char *>(seed), sizeof seed) != 1)
        qWarning() << "RAND_bytes failed; random texts are seeded from the system generator";
    // Never seed with a constant.
    if (std::all_of(std::begin(seed), std::end(seed), [](quint32 w) { return w == 0; }))
        QRandomGenerator::system()->fillRange(seed);
    return QRandomGenerator(seed, 8);
}

// Scales a 32-bit draw onto [0, range).
int scaled(quint32 draw, int range)
{
    // Keeps the high half of a 64-bit product: range 62 gives 31 for draw 0x80000000 and 61 for
    // the largest draw. The cast comes before the multiplication, which would overflow 32 bits.
    // The range must not be negative.
    return static_cast<int>((static_cast<quint64>(range) * draw) >> 32);
}

} // namespace

CryptoHelper::CryptoHelper() : m_generator(seededGenerator()) {}

QString CryptoHelper::randomString(int minLength, int maxLength)
{
    // For (8, 12) the scaled draw is 0 to 3, so the length is 8 to 11. A maximum at or below the
    // minimum gives exactly the minimum.
    const int length = minLength + scaled(m_generator.generate(), qMax(0, maxLength - minLength));
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i)
        text.append(QLatin1Char(kAlphabet[scaled(m_generator.generate(), kAlphabetSize)]));
    return text;
}

bool deriveKeyAndIv(const QString &password, const QString &salt, QByteArray &key, QByteArray &iv)
{
    const QByteArray saltBytes = salt.toUtf8();
    if (saltBytes.size() < kSaltBytes)
        return false;
    // Stored check values count the password in UTF-16 units, not UTF-8 bytes.
    const QByteArray data = password.toUtf8();
    // "ação" has 4 UTF-16 units but 6 UTF-8 bytes, so only its first 4 bytes enter the key; for
    // ASCII the counts agree. Counting differently would derive other keys and leave existing
    // cryptograms unreadable.
    const int dataLength = qMin(password.size(), data.size());

    unsigned char keyBuf[EVP_MAX_KEY_LENGTH] = {};
    unsigned char ivBuf[EVP_MAX_IV_LENGTH] = {};
    const int keyLength =
        EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), reinterpret_cast<const unsigned char *>(saltBytes.constData()),
                       reinterpret_cast<const unsigned char *>(data.constData()), dataLength, kRounds, keyBuf, ivBuf);
    if (keyLength != 32)
        return false;
    // The outputs are set only on success. The caller owns this copy of the key and wipes it, as
    // both functions below do.
    key = QByteArray(reinterpret_cast<const char *>(keyBuf), 32);
    iv = QByteArray(reinterpret_cast<const char *>(ivBuf), 16);
    OPENSSL_cleanse(keyBuf, sizeof keyBuf);
    return true;
}

QByteArray encryptWithPassword(const QString &plain, const QString &password, const QString &salt)
{
    QByteArray key, iv;
    if (!deriveKeyAndIv(password, salt, key, iv))
        return QByteArray();
    const openssl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return QByteArray();
    const QByteArray in = plain.toUtf8();
    // Padding adds 1 to 16 bytes: 5 bytes become 16, and 16 become 32. The extra block makes room
    // for that, and the truncation below cuts the rest.
    QByteArray out(in.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    int written = 0;
    int finalWritten = 0;
    const bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData()))
            == 1
        && EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                             reinterpret_cast<const unsigned char *>(in.constData()), in.size())
               == 1
        && EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + written, &finalWritten) == 1;
    // Done before the result is tested, so the key is wiped on failure too.
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok)
        return QByteArray();
    out.truncate(written + finalWritten);
    return out;
}

QString decryptWithPassword(const QByteArray &cryptogram, const QString &password, const QString &salt)
{
    QByteArray key, iv;
    if (!deriveKeyAndIv(password, salt, key, iv))
        return QString();
    const openssl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return QString();
    QByteArray out(cryptogram.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    int written = 0;
    int finalWritten = 0;
    const bool init = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                         reinterpret_cast<const unsigned char *>(key.constData()),
                                         reinterpret_cast<const unsigned char *>(iv.constData()))
                      == 1;
    // The context holds its own key schedule after initialisation, so this copy can go before any
    // data is decrypted.
    OPENSSL_cleanse(key.data(), key.size());
    if (!init)
        return QString();
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                          reinterpret_cast<const unsigned char *>(cryptogram.constData()), cryptogram.size())
        != 1) {
        qInfo() << "[ERRO encrypt_with_password] update";
        ERR_clear_error();
        return QString();
    }
    // The padding is checked here, which is where a wrong password normally shows. An empty
    // cryptogram, or one whose length is no multiple of 16, fails here too.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + written, &finalWritten) != 1) {
        qInfo() << "[ERRO encrypt_with_password] final";
        // OpenSSL's error queue belongs to the thread; an entry left behind could be taken for the
        // failure of a later call.
        ERR_clear_error();
        OPENSSL_cleanse(out.data(), out.size());
        return QString();
    }
    // An encrypted empty text comes back empty but not null, which tells it apart from a failure.
    const QString plain = QString::fromUtf8(out.constData(), written + finalWritten);
    OPENSSL_cleanse(out.data(), out.size());
    return plain;
}

int signHashWithKey(const QString &hash, EVP_PKEY *key, QString &out)
{
    const auto decoded = QByteArray::fromBase64Encoding(hash.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kSha256Size || hash.isEmpty()) {
        qWarning() << "signHashWithKey: the hash is not base64 of a SHA-256 digest";
        return 1;
    }
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        qWarning() << "signHashWithKey: the key is not an RSA key";
        return 1;
    }
    const openssl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    unsigned char signature[4096];
    // Goes in as the buffer's capacity and comes out as the signature's real length, 256 bytes for
    // a 2048-bit key.
    size_t signatureLength = sizeof signature;
    const QByteArray &digest = decoded.decoded;
    // The order matters: padding and digest type can be set only after sign_init, and both must
    // stand before signing.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1
        || EVP_PKEY_sign(ctx.get(), signature, &signatureLength,
                         reinterpret_cast<const unsigned char *>(digest.constData()), digest.size())
               != 1) {
        ERR_print_errors_fp(stdout);
        return 1;
    }
    out = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(signature), static_cast<int>(signatureLength)).toBase64());
    return 0;
}
