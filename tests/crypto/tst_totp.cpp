// One-time passwords: base32 seeds and RFC 6238 codes.
#include "crypto/totpgenerator.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>
#include <QtTest>

// The seeds and times are fixed, so expected codes can be written down or recomputed; a single
// call uses the current time.
class TestTotp : public QObject
{
    Q_OBJECT

private slots:
    void base32Decode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("key");
        // Each character carries 5 bits, so a group of 8 gives 5 bytes: 32 characters make 20
        // bytes.
        QTest::newRow("32 characters, 20 bytes")
            << QByteArray("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ") << QByteArray("12345678901234567890");
        QTest::newRow("16 characters, 10 bytes") << QByteArray("GEZDGNBVGY3TQOJQ") << QByteArray("1234567890");
        QTest::newRow("padding after 1 byte") << QByteArray("MY======") << QByteArray("f");
        QTest::newRow("padding after 2 bytes") << QByteArray("MZXQ====") << QByteArray("fo");
        QTest::newRow("padding after 3 bytes") << QByteArray("MZXW6===") << QByteArray("foo");
        QTest::newRow("padding after 4 bytes") << QByteArray("MZXW6YQ=") << QByteArray("foob");
        // The group after the padding is valid base32 but must not be decoded.
        QTest::newRow("padding stops decoding") << QByteArray("MZXW6===MZXW6YTB") << QByteArray("foo");
        QTest::newRow("two groups then padding") << QByteArray("MZXW6YTBOI======") << QByteArray("foobar");
        QTest::newRow("lower case") << QByteArray("mzxw6ytb") << QByteArray("fooba");
        QTest::newRow("look-alikes 0 1 8") << QByteArray("GEZDGNBVGY3TQ0JQ") << QByteArray("1234567890");
        QTest::newRow("8 read as B") << QByteArray("MZXW6YT8") << QByteArray("fooba");
        // Only the third, fifth, sixth and eighth place of a group pad; elsewhere "=" reads as "A".
        QTest::newRow("= read as A where it cannot pad") << QByteArray("M=XW6YTB") << QByteArray::fromHex("602F6F6261");
        // L is 11, or 01011 in bits; eight of them in a row make the 40 bits 5A D6 B5 AD 6B.
        QTest::newRow("1 read as L") << QByteArray("1111111") + "1" << QByteArray::fromHex("5AD6B5AD6B");
        // Ten characters hold one whole group, which gives 5 bytes; the remaining "OI" is dropped
        // without an error.
        QTest::newRow("partial group ignored") << QByteArray("MZXW6YTBOI") << QByteArray("fooba");
        QTest::newRow("fewer than 8 characters") << QByteArray("MZXW6YT") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void base32Decode()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, key);
        TotpGenerator generator;
        QByteArray buffer = text;
        buffer.append('\xAA'); // room for the terminator, not pre-zeroed
        // Decoding happens in place, and the key overwrites the text. This works because 8
        // characters shrink to at most 5 bytes, so writing stays behind reading.
        const int length = generator.base32Decode(reinterpret_cast<unsigned char *>(buffer.data()), text.size());
        QCOMPARE(length, key.size());
        QCOMPARE(buffer.left(length), key);
        // For the empty text this is the byte set to AA above, so the zero can only come from the
        // decoder.
        QCOMPARE(buffer.at(length), '\0');
    }

    // RFC 6238 Appendix B, SHA-1, every test time below 2^32 seconds.
    void rfc6238Vectors_data()
    {
        QTest::addColumn<quint32>("time");
        QTest::addColumn<QString>("code");
        QTest::newRow("59") << quint32(59) << "287082";
        // The leading zero belongs to the code, which is why codes are strings and not numbers.
        QTest::newRow("1111111109") << quint32(1111111109) << "081804";
        QTest::newRow("1111111111") << quint32(1111111111) << "050471";
        QTest::newRow("1234567890") << quint32(1234567890) << "005924";
        QTest::newRow("2000000000") << quint32(2000000000) << "279037";
    }

    void rfc6238Vectors()
    {
        QFETCH(quint32, time);
        QFETCH(QString, code);
        TotpGenerator generator;
        QCOMPARE(generator.generateTotp(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), time), code);
    }

    void sameStepSameCode()
    {
        TotpGenerator generator;
        const QString seed = QStringLiteral("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
        // Both times divided by 30 give 50000000, the same step, so the codes must be equal.
        QCOMPARE(generator.generateTotp(seed, 1500000010), generator.generateTotp(seed, 1500000019));
        QVERIFY(generator.generateTotp(seed, 1500000019) != generator.generateTotp(seed, 1500000020)
                || generator.generateTotp(seed, 1500000050) != generator.generateTotp(seed, 1500000020));
        // Without a fixed time the code cannot be known beforehand, so just its length is checked.
        const QString now = generator.generateTotp(seed);
        QCOMPARE(now.size(), 6);
    }

    void longSeedDecodesWhole()
    {
        // Longer than the 35 characters a seed normally has: 64 characters, 40 bytes.
        const QByteArray seed = QByteArray("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ").repeated(2);
        // The 32 characters are four whole groups, so repeating the text repeats the decoded bytes
        // exactly.
        const QByteArray key = QByteArray("12345678901234567890").repeated(2);
        const quint32 time = 1234567890;
        QByteArray counter(8, '\0');
        // The counter is the number of 30-second steps, here 1234567890 / 30 = 41152263, as eight
        // bytes with the highest first.
        qToBigEndian<quint64>(time / 30, counter.data());
        // Computed with Qt's own HMAC over all 40 bytes, so a generator that cut the seed short
        // would arrive at a different code.
        const QByteArray mac = QMessageAuthenticationCode::hash(counter, key, QCryptographicHash::Sha1);
        // The low four bits of the last byte give an offset from 0 to 15, so the four bytes read
        // from there end at index 18 at most, inside the 20-byte result.
        const int offset = mac.at(19) & 0x0F;
        // Clearing the top bit keeps the number below 2^31, so it reads the same as signed or
        // unsigned.
        const quint32 binary = qFromBigEndian<quint32>(mac.constData() + offset) & 0x7FFFFFFF;
        TotpGenerator generator;
        QCOMPARE(generator.generateTotp(QString::fromLatin1(seed), time),
                 QStringLiteral("%1").arg(binary % 1000000, 6, 10, QLatin1Char('0')));
    }
};

QTEST_GUILESS_MAIN(TestTotp)
#include "tst_totp.moc"
