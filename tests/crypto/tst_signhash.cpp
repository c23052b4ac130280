// Signing a base64 SHA-256 digest with a loaded key.
#include "certmaker.h"
#include "crypto/cryptohelper.h"
#include "crypto/errors.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <openssl/err.h>

using namespace certmaker;

// The signing tests make their keys at run time and compare signHashWithKey with the openssl
// program, so both the program and the library are needed. The last two slots cover the error
// types.
class TestSignHash : public QObject
{
    Q_OBJECT

private:
    // Holds the key, digest and signature files passed to the openssl program; the folder is
    // removed with the test object.
    QTemporaryDir m_dir;

    // Gives an empty array when the program fails or leaves no readable output, so the caller's
    // comparison with a real signature fails instead of passing unnoticed.
    QByteArray opensslSign(EVP_PKEY *key, const QByteArray &digest)
    {
        const QString keyPath = m_dir.filePath("key.pem");
        const QString inPath = m_dir.filePath("hash.bin");
        const QString outPath = m_dir.filePath("sig.bin");
        writeFile(keyPath, privateKeyPem(key));
        writeFile(inPath, digest);
        QProcess p;
        // The digest option makes pkeyutl wrap the 32 bytes in the structure that names SHA-256
        // before padding. Without it the bare bytes would be signed and the result would differ.
        p.start("openssl",
                {"pkeyutl", "-sign", "-inkey", keyPath, "-pkeyopt", "digest:sha256", "-in", inPath, "-out", outPath});
        p.waitForFinished(30000);
        QFile f(outPath);
        return p.exitCode() == 0 && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void signatureVerifiesAndMatchesOpenssl_data()
    {
        QTest::addColumn<int>("bits");
        QTest::newRow("RSA 2048") << 2048;
        QTest::newRow("RSA 4096") << 4096;
    }

    void signatureVerifiesAndMatchesOpenssl()
    {
        QFETCH(int, bits);
        PkeyPtr key = makeRsaKey(bits);
        X509Ptr cert = makeCertificate(key.get(), icpCertificate("ANA", "12345678901"));
        QVERIFY(cert);
        const QByteArray digest = QCryptographicHash::hash("documento", QCryptographicHash::Sha256);

        QString signature;
        QCOMPARE(signHashWithKey(QString::fromLatin1(digest.toBase64()), key.get(), signature), 0);
        const QByteArray raw = QByteArray::fromBase64(signature.toLatin1());
        // An RSA signature is as long as the modulus: 256 bytes for 2048 bits, 512 for 4096.
        QCOMPARE(raw.size(), bits / 8);
        // PKCS#1 v1.5 signing has no random part, so two implementations must agree byte for byte.
        QCOMPARE(raw, opensslSign(key.get(), digest));

        // Verifies with the certificate's public key as PKCS#1 v1.5 over SHA-256.
        QVERIFY(verifySignature(cert.get(), digest, raw));
    }

    void refusedInput_data()
    {
        QTest::addColumn<QString>("hash");
        const QByteArray digest = QCryptographicHash::hash("x", QCryptographicHash::Sha256);
        QTest::newRow("empty") << QString();
        QTest::newRow("not base64") << QStringLiteral("não é base64!");
        // One byte less and one more than the 32 of SHA-256, to pin the length check from both
        // sides.
        QTest::newRow("31 bytes") << QString::fromLatin1(digest.left(31).toBase64());
        QTest::newRow("33 bytes") << QString::fromLatin1((digest + "x").toBase64());
        QTest::newRow("SHA-1 size") << QString::fromLatin1(digest.left(20).toBase64());
        QTest::newRow("SHA-512 size") << QString::fromLatin1((digest + digest).toBase64());
        // A decoder that skips foreign characters would still get 32 good bytes out of this, so
        // the row demands strict decoding.
        QTest::newRow("32 bytes with junk") << QString::fromLatin1(digest.toBase64()) + QStringLiteral("*");
    }

    void refusedInput()
    {
        QFETCH(QString, hash);
        PkeyPtr key = makeRsaKey(2048);
        // Filled beforehand to show that a refusal leaves the caller's string alone.
        QString out = QStringLiteral("unchanged");
        QCOMPARE(signHashWithKey(hash, key.get(), out), 1);
        QCOMPARE(out, QStringLiteral("unchanged"));
    }

    void refusedKey()
    {
        const QString hash = QString::fromLatin1(QCryptographicHash::hash("x", QCryptographicHash::Sha256).toBase64());
        // A valid key of the wrong kind: the function has to return 1 for it just as it does for a
        // null key.
        PkeyPtr ec = makeEcKey();
        QVERIFY(ec);
        QString out = QStringLiteral("unchanged");
        QCOMPARE(signHashWithKey(hash, ec.get(), out), 1);
        QCOMPARE(signHashWithKey(hash, nullptr, out), 1);
        QCOMPARE(out, QStringLiteral("unchanged"));
    }

    void opensslLastErrorReadsQueue()
    {
        // OpenSSL keeps its error queue per thread, so leftovers from earlier slots would spoil
        // the check that an empty queue gives code 0 and no message.
        ERR_clear_error();
        P11Error none = opensslLastError();
        QCOMPARE(none.code, 0);
        QVERIFY(none.message.isEmpty());
        ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
        const P11Error error = opensslLastError();
        QVERIFY(error.code != 0);
        QVERIFY(error.message.contains("bad decrypt"));
        // Read without taking it off the queue.
        QCOMPARE(static_cast<qint32>(ERR_peek_last_error()), error.code);
        ERR_clear_error();
    }

    void errorsCarryCodeAndMessage()
    {
        try {
            // Caught as P11Error to show that code and message survive through the base type; the
            // "ç" shows that what() returns UTF-8.
            throw P11SilentError(-3, QStringLiteral("serviço indisponível"));
        } catch (const P11Error &e) {
            QCOMPARE(e.code, -3);
            QCOMPARE(e.message, QStringLiteral("serviço indisponível"));
            QCOMPARE(QString::fromUtf8(e.what()), e.message);
        }
    }
};

QTEST_GUILESS_MAIN(TestSignHash)
#include "tst_signhash.moc"
