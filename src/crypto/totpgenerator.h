#pragma once

#include <QString>
#include <array>

// Time-based one-time passwords (RFC 6238: HMAC-SHA1, 30-second steps, six
// digits) from a base32 seed.
class TotpGenerator
{
public:
    TotpGenerator();

    // Decodes base32 in place, 8 characters at a time (a trailing partial group
    // is ignored), stopping at "=" padding; writes a zero byte after the key and
    // answers the key length. text must hold length + 1 bytes.
    int base32Decode(unsigned char *text, int length) const;

    // The current code for the seed, six digits with leading zeros.
    QString generateTotp(const QString &seed) const;
    // The code at the given time (seconds since 1970, UTC).
    QString generateTotp(const QString &seed, quint32 unixSeconds) const;

private:
    std::array<unsigned char, 256> m_table;
};
