// Key derivation, AES, random texts and the master-password check value.
#include "crypto/cryptohelper.h"
#include "crypto/masterpassword.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// A check value made by Python and the openssl command line.
QJsonObject independentCheckValue(const QString &password)
{
    // Needs python3 under /usr/bin and OSM_SOURCE_DIR in the environment, from which the path of
    // the script is built.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OSM_TEST_PASSWORD"), password);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"),
            {qEnvironmentVariable("OSM_SOURCE_DIR") + QStringLiteral("/tests/crypto/make_check_value.py")});
    p.waitForFinished(60000);
    if (p.exitCode() != 0)
        qWarning() << p.readAllStandardError();
    // Output that is not a JSON object gives an empty one here, which the caller checks before it
    // uses any field.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QString digestOf(const QString &token)
{
    // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters, padding included.
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toBase64());
}

} // namespace

class TestKeyProtection : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slot of the same name without "_data" once for each row added here.
    void independentCheckValueAccepted_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << QStringLiteral("Senha-OTP 2024!");
        QTest::newRow("empty") << QString();
        // Only as many UTF-8 bytes as UTF-16 units take part.
        QTest::newRow("accents") << QStringLiteral("açúcar-ção");
        // The clef is two UTF-16 units and four UTF-8 bytes. The text has 8 units but 12 bytes, so
        // the key comes from the clef and "clav", and the final "e" and "€" take no part.
        QTest::newRow("outside the BMP") << QStringLiteral("𝄞clave€");
    }

    void independentCheckValueAccepted()
    {
        QFETCH(QString, password);
        const QJsonObject check = independentCheckValue(password);
        QVERIFY2(!check.isEmpty(), "the independent check value could not be built");
        const QString checker = check.value("password_checker").toString();
        const QString salt = check.value("salt").toString();

        QByteArray key, iv;
        // Key and IV are compared with the independent values before the check value is tried, so
        // an error in the derivation shows up as such and not just as a refused password.
        QVERIFY(deriveKeyAndIv(password, salt, key, iv));
        QCOMPARE(key.toHex(), check.value("key").toString().toLatin1());
        QCOMPARE(iv.toHex(), check.value("iv").toString().toLatin1());

        QVERIFY(verifyMasterPassword(password, checker, salt));
        // One more unit also lets one more byte in. For "açúcar-ção" the key material grows from
        // 10 to 11 bytes, the added one being the second byte of the later "ç", not the "x"
        // itself.
        QVERIFY(!verifyMasterPassword(password + QLatin1Char('x'), checker, salt));
        QString otherSalt = salt;
        // The change is made in the first character because only the first eight bytes of the salt
        // count. Choosing between A and B makes sure that the new character differs from the old
        // one.
        otherSalt[0] = otherSalt[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QVERIFY(!verifyMasterPassword(password, checker, otherSalt));
    }

    void nonAsciiPasswordUsesLeadingUtf8Bytes()
    {
        // "aé" is 2 UTF-16 units but 3 UTF-8 bytes: the key comes from "a" and the first byte of "é".
        QByteArray key1, iv1, key2, iv2;
        QVERIFY(deriveKeyAndIv(QStringLiteral("aé"), QStringLiteral("saltsaltsalt"), key1, iv1));
        QVERIFY(deriveKeyAndIv(QStringLiteral("aè"), QStringLiteral("saltsaltsalt"), key2, iv2));
        // é (C3 A9) and è (C3 A8) share the first byte.
        QCOMPARE(key1, key2);
        QCOMPARE(iv1, iv2);
        // Here the second byte is 62 instead of C3, which shows that the equal keys above come
        // from the shared byte and not from the second character being ignored.
        QVERIFY(deriveKeyAndIv(QStringLiteral("ab"), QStringLiteral("saltsaltsalt"), key2, iv2));
        QVERIFY(key1 != key2);
    }

    void saltReadsFirstEightBytes()
    {
        QByteArray key1, iv1, key2, iv2;
        // Both salts begin with 12345678, and neither their tails nor their different lengths may
        // alter the key. The salt tried after them differs in the eighth byte, the last one that
        // counts.
        QVERIFY(deriveKeyAndIv("p", "12345678AAAA", key1, iv1));
        QVERIFY(deriveKeyAndIv("p", "12345678BBBBBBBB", key2, iv2));
        QCOMPARE(key1, key2);
        QVERIFY(deriveKeyAndIv("p", "12345679AAAA", key2, iv2));
        QVERIFY(key1 != key2);
        // Shorter salts would make the derivation read past them.
        QVERIFY(!deriveKeyAndIv("p", "1234567", key2, iv2));
        // With a salt that is too short, encryption gives an empty array and decryption a null
        // string, which callers can tell from a decrypted empty text by isNull().
        QVERIFY(encryptWithPassword("x", "p", "short").isEmpty());
        QVERIFY(decryptWithPassword(encryptWithPassword("x", "p", "longenough"), "p", "short").isNull());
    }

    void encryptDecryptRoundTrip_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::newRow("empty") << QString();
        QTest::newRow("one block minus one") << QString(15, QLatin1Char('a'));
        QTest::newRow("exact block") << QString(16, QLatin1Char('a'));
        // 194 is the longest plain text of a check value: a token of 149 letters, the colon and 44
        // characters of digest.
        QTest::newRow("check value size") << QString(194, QLatin1Char('z'));
        QTest::newRow("utf8") << QStringLiteral("Conceição ✓");
        QTest::newRow("beyond 2047 bytes") << QString(5000, QLatin1Char('q'));
    }

    void encryptDecryptRoundTrip()
    {
        QFETCH(QString, plain);
        const QString salt = QStringLiteral("AbCdEfGhIjKlMnOpQrSt");
        const QByteArray cryptogram = encryptWithPassword(plain, QStringLiteral("senha"), salt);
        // The padding adds 1 to 16 bytes, so a text that fills its blocks gets a whole block more:
        // 15 bytes give 16, 16 give 32, and 194 give 208. The size is counted in UTF-8 bytes, not
        // in characters.
        QCOMPARE(cryptogram.size(), (plain.toUtf8().size() / 16 + 1) * 16);
        QCOMPARE(decryptWithPassword(cryptogram, QStringLiteral("senha"), salt), plain);
    }

    void decryptFailures()
    {
        const QString salt = QStringLiteral("AbCdEfGhIjKlMnOpQrSt");
        const QByteArray cryptogram = encryptWithPassword(QStringLiteral("segredo"), QStringLiteral("senha"), salt);
        // An expected message has to be announced before the call that logs it, and Qt Test fails
        // the test if it does not arrive.
        QTest::ignoreMessage(QtInfoMsg, "[ERRO encrypt_with_password] final");
        // A wrong password fails at the padding (or, rarely, yields bytes that are not the plain text).
        QVERIFY(decryptWithPassword(cryptogram, QStringLiteral("outra"), salt) != QStringLiteral("segredo"));
        QTest::ignoreMessage(QtInfoMsg, "[ERRO encrypt_with_password] final");
        // Even an empty plain text encrypts to one block of padding, so an empty cryptogram cannot
        // be a valid one and must fail rather than decrypt to an empty text.
        QVERIFY(decryptWithPassword(QByteArray(), QStringLiteral("senha"), salt).isNull());
        QTest::ignoreMessage(QtInfoMsg, "[ERRO encrypt_with_password] final");
        // 15 bytes are one short of a block, so there is nothing complete to decrypt.
        QVERIFY(decryptWithPassword(cryptogram.left(15), QStringLiteral("senha"), salt).isNull());
    }

    void randomStringBounds()
    {
        const QRegularExpression letters(QStringLiteral("^[A-Za-z0-9]*$"));
        int shortest = 1000, longest = 0;
        QSet<QChar> seen;
        // With 20 possible lengths, 3000 draws give about 150 of each if they are evenly spread,
        // enough to expect both ends of the range and every letter to turn up.
        for (int i = 0; i < 3000; ++i) {
            CryptoHelper helper;
            const QString salt = helper.randomString(20, 40);
            QVERIFY(salt.size() >= 20 && salt.size() <= 39);
            QVERIFY(letters.match(salt).hasMatch());
            shortest = qMin(shortest, salt.size());
            longest = qMax(longest, salt.size());
            for (QChar c : salt)
                seen.insert(c);
        }
        QCOMPARE(shortest, 20);
        QCOMPARE(longest, 39);
        // 26 capitals, 26 small letters and 10 digits make 62, so the whole alphabet has to occur.
        QCOMPARE(seen.size(), 62);
        CryptoHelper helper;
        // The upper bound is exclusive in the loop above, yet equal bounds are accepted and give
        // exactly that length.
        QCOMPARE(helper.randomString(7, 7).size(), 7);
        // Two helpers never share their sequence.
        QVERIFY(CryptoHelper().randomString(100, 150) != CryptoHelper().randomString(100, 150));
    }

    void registerThenCheck()
    {
        const MasterPasswordCheck check = makeMasterPasswordCheck(QStringLiteral("minha senha"));
        QVERIFY(check.salt.size() >= 20 && check.salt.size() <= 39);
        QVERIFY(verifyMasterPassword(QStringLiteral("minha senha"), check.passwordChecker, check.salt));
        QVERIFY(!verifyMasterPassword(QStringLiteral("minha senhA"), check.passwordChecker, check.salt));
        QVERIFY(!verifyMasterPassword(QString(), check.passwordChecker, check.salt));

        // The plain text is token ":" base64(SHA-256(token)), the token 100 to 149 letters.
        const QString plain = decryptWithPassword(QByteArray::fromBase64(check.passwordChecker.toLatin1()),
                                                  QStringLiteral("minha senha"), check.salt);
        // Neither the letters of the token nor base64 contain a colon, so a well-formed text
        // splits into exactly two parts.
        const QStringList parts = plain.split(QLatin1Char(':'));
        QCOMPARE(parts.size(), 2);
        QVERIFY(parts[0].size() >= 100 && parts[0].size() <= 149);
        QCOMPARE(parts[1].size(), 44);
        QCOMPARE(parts[1], digestOf(parts[0]));
    }

    void refusedCheckValues_data()
    {
        QTest::addColumn<QString>("plain");
        const QString token = QStringLiteral("TOKENtoken0123456789");
        // Token and digest are right here, but the trailing colon adds an empty third part, and
        // that alone must lead to refusal.
        QTest::newRow("third part") << token + ":" + digestOf(token) + ":";
        QTest::newRow("digest of another token") << token + ":" + digestOf(token + "x");
        QTest::newRow("no separator") << token + digestOf(token);
        // This splits into two empty parts. They must not pass as a match, since the digest of an
        // empty token is itself 44 characters long.
        QTest::newRow("empty token and digest") << QStringLiteral(":");
    }

    void refusedCheckValues()
    {
        QFETCH(QString, plain);
        const QString salt = QStringLiteral("0123456789abcdefghij");
        // The text is encrypted with the same password and salt that are verified below, so
        // decryption succeeds and the refusal has to come from the content.
        const QString checker = QString::fromLatin1(encryptWithPassword(plain, QStringLiteral("pw"), salt).toBase64());
        QVERIFY(!verifyMasterPassword(QStringLiteral("pw"), checker, salt));
    }

    void noMasterPasswordRegistered()
    {
        QVERIFY(!verifyMasterPassword(QStringLiteral("qualquer"), QString(), QString()));
        // A usable salt with an empty check value still means that nothing is registered, and the
        // empty password must not get through.
        QVERIFY(!verifyMasterPassword(QString(), QString(), QStringLiteral("0123456789abcdefghij")));
    }
};

QTEST_GUILESS_MAIN(TestKeyProtection)
#include "tst_keyprotection.moc"
