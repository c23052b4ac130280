/*
 * Turns a base32 seed into the six-digit code for a 30-second step. The constructor fills the
 * lookup table that decoding reads, and the overload without a time passes the system clock to the
 * other one. No state changes after construction, so one generator can serve many seeds.
 */
#include "crypto/totpgenerator.h"

#include <QByteArray>
#include <QDateTime>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

TotpGenerator::TotpGenerator()
{
    m_table.fill(255);
    for (int i = 0; i < 26; ++i) {
        m_table[static_cast<unsigned char>('A' + i)] = static_cast<unsigned char>(i);
        m_table[static_cast<unsigned char>('a' + i)] = static_cast<unsigned char>(i);
    }
    // '2' to '7' stand for 26 to 31, following the letters' 0 to 25.
    for (int i = 0; i < 6; ++i)
        m_table[static_cast<unsigned char>('2' + i)] = static_cast<unsigned char>(26 + i);
    // Characters people mistype for their look-alikes.
    m_table['0'] = 14;
    m_table['1'] = 11;
    m_table['8'] = 1;
    m_table['='] = 0;
}

int TotpGenerator::base32Decode(unsigned char *text, int length) const
{
    int out = 0;
    for (int in = 0; in + 8 <= length; in += 8) {
        const unsigned char *c = text + in;
        unsigned int x[8];
        for (int i = 0; i < 8; ++i)
            x[i] = m_table[c[i]];
        unsigned char b[5];
        b[0] = static_cast<unsigned char>((x[0] << 3) | (x[1] >> 2));
        b[1] = static_cast<unsigned char>(((x[1] & 0x03) << 6) | (x[2] << 1) | (x[3] >> 4));
        b[2] = static_cast<unsigned char>(((x[3] & 0x0F) << 4) | (x[4] >> 1));
        b[3] = static_cast<unsigned char>(((x[4] & 0x01) << 7) | (x[5] << 2) | (x[6] >> 3));
        b[4] = static_cast<unsigned char>(((x[6] & 0x07) << 5) | x[7]);
        // Padding decides how many of the five bytes are real: "MZXW6===" has '=' at index 5, so
        // three bytes remain, "foo". This must be settled before the copy below, which overwrites
        // the characters c points at.
        int keep = 5;
        if (c[2] == '=')
            keep = 1;
        else if (c[4] == '=')
            keep = 2;
        else if (c[5] == '=')
            keep = 3;
        else if (c[7] == '=')
            keep = 4;
        // The output never overtakes the group just read.
        for (int i = 0; i < keep; ++i)
            text[out++] = b[i];
        if (keep < 5)
            break;
    }
    text[out] = 0;
    return out;
}

QString TotpGenerator::generateTotp(const QString &seed) const
{
    return generateTotp(seed, static_cast<quint32>(QDateTime::currentSecsSinceEpoch()));
}

QString TotpGenerator::generateTotp(const QString &seed, quint32 unixSeconds) const
{
    // The whole seed is decoded, however long it is.
    QByteArray key = seed.toLatin1();
    // QByteArray keeps a terminating byte past size(), which gives the decoder the extra byte it
    // needs.
    const int keyLength = base32Decode(reinterpret_cast<unsigned char *>(key.data()), key.size());

    // Whole steps since 1970: second 59 gives counter 1. The loop stores it big-endian, as the
    // HMAC input requires.
    quint64 counter = unixSeconds / 30;
    unsigned char message[8];
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>(counter & 0xFF);
        counter >>= 8;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    const unsigned char *ok = HMAC(EVP_sha1(), key.constData(), keyLength, message, sizeof message, mac, &macLength);
    // Wipes the decoded key before either return can be taken.
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok || macLength != 20)
        return QString();
    // The low four bits give an offset of at most 15, so the last byte read is mac[18], inside the
    // 20 bytes checked above.
    const int offset = mac[19] & 0x0F;
    const quint32 binary = (static_cast<quint32>(mac[offset] & 0x7F) << 24)
                           | (static_cast<quint32>(mac[offset + 1]) << 16)
                           | (static_cast<quint32>(mac[offset + 2]) << 8) | static_cast<quint32>(mac[offset + 3]);
    return QStringLiteral("%1").arg(binary % 1000000, 6, 10, QLatin1Char('0'));
}
