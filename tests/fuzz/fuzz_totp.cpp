// One-time passwords from a base32 seed: the in-place decoder and the codes.

#include "fuzzcheck.h"

#include "crypto/totpgenerator.h"

#include <QByteArray>
#include <QString>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const TotpGenerator generator;
    const int length = static_cast<int>(size);

    // The decoder writes into the text itself and one byte past the key:
    // exactly length + 1 bytes, so that the sanitizer sees any overrun.
    std::vector<unsigned char> text(data, data + size);
    text.push_back(0x5A);
    const int keyLength = generator.base32Decode(text.data(), length);
    FUZZ_CHECK(keyLength >= 0 && keyLength <= length / 8 * 5);
    FUZZ_CHECK(text[static_cast<size_t>(keyLength)] == 0);

    const QString seed = QString::fromLatin1(reinterpret_cast<const char *>(data), length);
    const quint32 when =
        size >= 4 ? (quint32(data[0]) << 24 | quint32(data[1]) << 16 | quint32(data[2]) << 8 | data[3]) : 0;
    const QString code = generator.generateTotp(seed, when);
    FUZZ_CHECK(code.isEmpty() || (code.size() == 6 && code.toUInt() < 1000000));
    // The same seed and time give the same code.
    FUZZ_CHECK(generator.generateTotp(seed, when) == code);
    return 0;
}
