// PKCS#11 modules, slots, logins, certificates and keys against a real
// SoftHSM2 token; logins are counted through OpenSC's pkcs11-spy.

#include "certmaker.h"
#include "crypto/cryptohelper.h"
#include "crypto/errors.h"
#include "crypto/x509manager.h"
#include "smartcard/p11core.h"
#include "smartcard/p11module.h"
#include "smartcard/smartcard.h"
#include "smartcard/smartcardreader.h"
#include "softhsmtoken.h"
#include "tokenreader.h"

#include <QCryptographicHash>
#include <QtTest>
#include <memory>

namespace {
const QString kLabel = QStringLiteral("OSM TOKEN");
const QByteArray kPin = "123456";
const QByteArray kSoPin = "87654321";
// Serials are looked up as upper-case hex text and compared whole, so the spelling here matters;
// certificatesAndKeys checks a shortened and a lower-case form.
const QString kSerial = QStringLiteral("0A1B2C3D");
const QString kSerialWithoutKey = QStringLiteral("0B0B0B");
const QString kSpyPath = QStringLiteral("/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so");
} // namespace

// All tests share one token made in initTestCase, while each creates its own P11Core objects.
// Changes to the token therefore outlast a test: sharedContext initialises a second one, which is
// why the others choose theirs by label.
class TstP11Core : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void findModule_data();
    void findModule();
    void loadModule_data();
    void loadModule();
    void sharedContext();
    void login_data();
    void login();
    void certificatesAndKeys();

private:
    // The log grows over the whole run, so a test sees only the entries after its mark. With 5
    // logins logged at markSpy(), mid(5) returns what came later.
    QStringList spyResultsSinceMark() const { return spyLoginResults(m_spyLog).mid(m_spyMark); }
    void markSpy() { m_spyMark = spyLoginResults(m_spyLog).size(); }

    std::unique_ptr<SoftHsmToken> m_token;
    certmaker::PkeyPtr m_key;
    certmaker::X509Ptr m_cert;
    // Lies in the token's temporary folder and disappears with it.
    QString m_spyLog;
    int m_spyMark = 0;
};

// Prepares the token through child processes before this process loads a module. The key and its
// certificate share the id "01", which is what links the two on a PKCS#11 token.
void TstP11Core::initTestCase()
{
    m_token = std::make_unique<SoftHsmToken>();
    QVERIFY(m_token->isValid());
    QVERIFY2(m_token->initToken(kLabel, kPin, kSoPin), qPrintable(m_token->lastError()));

    m_key = certmaker::makeRsaKey();
    certmaker::CertificateSpec profile =
        certmaker::icpCertificate(QStringLiteral("MARIA DE SOUZA"), QStringLiteral("12345678901"));
    profile.serialHex = kSerial.toLatin1();
    m_cert = certmaker::makeCertificate(m_key.get(), profile);
    QVERIFY(m_cert);
    QVERIFY2(m_token->writeKey(kLabel, kPin, m_key.get(), "01"), qPrintable(m_token->lastError()));
    QVERIFY2(m_token->writeCertificate(kLabel, kPin, m_cert.get(), "01"), qPrintable(m_token->lastError()));

    // A certificate whose key is not on the token.
    auto otherKey = certmaker::makeRsaKey();
    certmaker::CertificateSpec other =
        certmaker::icpCertificate(QStringLiteral("JOSE DA SILVA"), QStringLiteral("98765432100"));
    other.serialHex = kSerialWithoutKey.toLatin1();
    auto otherCert = certmaker::makeCertificate(otherKey.get(), other);
    // The id "02" has no key object, so asking for this certificate's private key has to fail in
    // certificatesAndKeys.
    QVERIFY2(m_token->writeCertificate(kLabel, kPin, otherCert.get(), "02"), qPrintable(m_token->lastError()));

    m_spyLog = m_token->dir() + QStringLiteral("/spy.log");
    // The spy reads its settings from the environment, so they have to be in place before a test
    // loads it as a module.
    useSpy(m_spyLog);
}

// Runs after each test and each data row. A P11Core or key that outlives its test shows up here as
// a path that is still loaded.
void TstP11Core::cleanup()
{
    // Every test lets its cores go: nothing may stay loaded.
    QCOMPARE(P11Module::loadedPaths(), QStringList());
}

// Columns are the names offered in order, the file name that must be reported, and the full path
// that must be loaded. An empty second column means that nothing may be found.
void TstP11Core::findModule_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("loadedPath");

    // Loaded paths are compared in canonical form, so a symbolic link in the library folder does
    // not break the comparison.
    const QString softhsm = QFileInfo(QStringLiteral("/usr/lib/softhsm/libsofthsm2.so")).canonicalFilePath();
    const QString spy = QFileInfo(kSpyPath).canonicalFilePath();
    QTest::newRow("base name gains lib and .so") << QStringList{"softhsm2"} << "libsofthsm2.so" << softhsm;
    QTest::newRow("full file name") << QStringList{"libsofthsm2.so"} << "libsofthsm2.so" << softhsm;
    // A name without a library is skipped and the search goes on; it does not end the search with
    // an error.
    QTest::newRow("unknown name first") << QStringList{"nosuchmodule", "softhsm2"} << "libsofthsm2.so" << softhsm;
    QTest::newRow("module folder of the system") << QStringList{"pkcs11-spy"} << "pkcs11-spy.so" << spy;
    // The spy forwards to SoftHSM2 and so shows the same token. Being first in the list it wins,
    // and the direct module is not used.
    QTest::newRow("first name that shows a token wins")
        << QStringList{"pkcs11-spy", "softhsm2"} << "pkcs11-spy.so" << spy;
    // Loading alone is not enough: a module that shows no token is given up and the next name is
    // tried.
    QTest::newRow("loads without token, next tried")
        << QStringList{"opensc-pkcs11", "softhsm2"} << "libsofthsm2.so" << softhsm;
    // Names must be plain file names. This path exists and is the very library found above, so the
    // refusal comes from its form and not from a missing file.
    QTest::newRow("path refused") << QStringList{"/usr/lib/softhsm/libsofthsm2.so"} << QString() << QString();
    QTest::newRow("parent folder refused") << QStringList{"../softhsm/libsofthsm2.so"} << QString() << QString();
    QTest::newRow("dot-dot refused") << QStringList{"..", "softhsm/../softhsm2"} << QString() << QString();
    // libc can be loaded but has no PKCS#11 entry point, so it must be turned down without an
    // exception and without staying loaded.
    QTest::newRow("not a PKCS#11 library") << QStringList{"libc.so.6"} << QString() << QString();
    QTest::newRow("no names") << QStringList() << QString() << QString();
}

void TstP11Core::findModule()
{
    QFETCH(QStringList, names);
    QFETCH(QString, found);
    QFETCH(QString, loadedPath);

    P11Core core;
    QCOMPARE(core.findModule(names), found);
    // A failed search must leave neither readers nor a loaded module behind.
    if (found.isEmpty()) {
        QVERIFY(core.smartCardReaders().isEmpty());
        QCOMPARE(P11Module::loadedPaths(), QStringList());
        return;
    }
    QCOMPARE(core.moduleName(), found);
    // The module that showed no token was unloaded again.
    QCOMPARE(P11Module::loadedPaths(), QStringList{loadedPath});
    // The token is picked by label because SoftHSM2 also shows a slot with a token not yet
    // initialised.
    QVERIFY(tokenReader(core, kLabel));
    SmartCard *card = tokenReader(core, kLabel)->smartCard();
    QVERIFY(card);
    QCOMPARE(card->label(), kLabel);
    QVERIFY(!card->serial().isEmpty());
}

// Unlike findModule, loadModule takes an exact file name: "softhsm2" is completed there but
// refused here.
void TstP11Core::loadModule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("loads");

    QTest::newRow("name found by discovery") << "libsofthsm2.so" << true;
    QTest::newRow("system module folder") << "pkcs11-spy.so" << true;
    QTest::newRow("bare name is not a file") << "softhsm2" << false;
    QTest::newRow("absolute path") << "/usr/lib/softhsm/libsofthsm2.so" << false;
    QTest::newRow("relative path") << "../softhsm/libsofthsm2.so" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("not a PKCS#11 library") << "libc.so.6" << false;
}

void TstP11Core::loadModule()
{
    QFETCH(QString, name);
    QFETCH(bool, loads);

    P11Core core;
    if (!loads) {
        // QFAIL inside the block is reached only when loadModule does not throw. Code 0 marks an
        // error that did not come with a number of its own, so the message start is what
        // identifies it.
        try {
            core.loadModule(name);
            QFAIL("no error");
        } catch (const P11Error &e) {
            QCOMPARE(e.code, 0);
            QVERIFY2(e.message.startsWith(QLatin1String("Error initializing pkcs11 module:")), qPrintable(e.message));
        }
        QCOMPARE(P11Module::loadedPaths(), QStringList());
        return;
    }
    QVERIFY(core.loadModule(name));
    QCOMPARE(core.moduleName(), name);
    // Loading does not look at the slots yet, so the list is empty until readerBySerial asks for
    // it below.
    QVERIFY(core.smartCardReaders().isEmpty());
    // The reader list is filled on the first look-up.
    P11Core finder;
    // The token's serial is not known in advance, so a second core finds it by label. The first
    // core then has to find the same token by that serial.
    QVERIFY(!finder.findModule({name}).isEmpty());
    const QString serial = tokenReader(finder, kLabel)->smartCard()->serial();
    SmartCardReader *reader = core.readerBySerial(serial);
    QVERIFY(reader);
    QCOMPARE(reader->smartCard()->serial(), serial);
    QVERIFY(!core.readerBySerial(QStringLiteral("no such serial")));
}

// Several cores using one library share a single loaded module, together with its slots and
// logins. The test follows a long-lived holder while short-lived cores come and go, then lets a
// new token appear and checks that the holder's key still signs.
void TstP11Core::sharedContext()
{
    auto holder = std::make_unique<P11Core>();
    QCOMPARE(holder->findModule({QStringLiteral("softhsm2")}), QStringLiteral("libsofthsm2.so"));
    SmartCardReader *held = tokenReader(*holder, kLabel);
    QVERIFY(held->loginUser(QString::fromLatin1(kPin)));

    // A discovery every few seconds reuses the loaded module and leaves the
    // holder's login alone when it ends.
    for (int i = 0; i < 20; ++i) {
        // Goes out of scope on every pass. Its end must release only its own share: the module
        // stays loaded and the holder stays logged in.
        P11Core discovery;
        QCOMPARE(discovery.findModule({QStringLiteral("softhsm2")}), QStringLiteral("libsofthsm2.so"));
        // Compares addresses: both cores must hold the very same module object, not two for one
        // library.
        QCOMPARE(discovery.module().get(), holder->module().get());
        QCOMPARE(P11Module::loadedPaths().size(), 1);
    }
    QVERIFY(held->isLoggedInUser());
    SmartCard *card = held->smartCard();
    QVERIFY(card);
    PKCS11_CERT *cert = card->certificateBySerial(kSerial);
    QVERIFY(cert);
    openssl::PkeyPtr key = card->privateKey(cert);
    const QByteArray digest = QCryptographicHash::hash("shared", QCryptographicHash::Sha256);
    QString signature;
    // signHashWithKey takes the digest as Base64 and returns 0 on success. A signature needs the
    // token's private key, so this proves the login is still in force and not just remembered.
    QCOMPARE(signHashWithKey(QString::fromLatin1(digest.toBase64()), key.get(), signature), 0);

    // Unchanged slots are not enumerated again (no new slot objects, no
    // leak); a token that appears is, and what the holder had stays usable.
    QCOMPARE(holder->module()->enumerationCount(), 1);
    // Fetched before the slots change and used again afterwards, to show that objects from the
    // older enumeration keep working.
    key = card->privateKey(card->certificateBySerial(kSerial));
    // SoftHSM2 shows tokens made by other processes only after a reload, so
    // the free token is initialised through this process.
    PKCS11_TOKEN *freeToken = nullptr;
    // SoftHSM2 offers a slot with an uninitialised token to create new ones in; that is the one
    // wanted here.
    for (SmartCardReader *reader : holder->smartCardReaders()) {
        if (!reader->smartCard()->token()->initialized)
            freeToken = reader->smartCard()->token();
    }
    QVERIFY(freeToken);
    // A token label is a field of 32 bytes, blank-padded, read whole.
    QByteArray secondLabel = QByteArray("SECOND").leftJustified(32, ' ');
    // "SECOND" has 6 characters, so 26 blanks fill the field. A shorter buffer would be read past
    // its end.
    QCOMPARE(PKCS11_init_token(freeToken, "22222222", secondLabel.data()), 0);
    {
        P11Core discovery;
        QVERIFY(!discovery.findModule({QStringLiteral("softhsm2")}).isEmpty());
        // The new token changed the slots, so exactly one more enumeration is expected: 2 in
        // total.
        QCOMPARE(discovery.module()->enumerationCount(), 2);
        bool second = false;
        for (SmartCardReader *reader : discovery.smartCardReaders())
            second = second || reader->smartCard()->label() == QLatin1String("SECOND");
        QVERIFY(second);
        // The login made through the old slot objects is still the one compared.
        QVERIFY(!tokenReader(discovery, kLabel)->loginUser(QStringLiteral("000000")));
        // The right PIN is accepted directly after the wrong one, so the refusal did not end the
        // shared login.
        QVERIFY(tokenReader(discovery, kLabel)->loginUser(QString::fromLatin1(kPin)));
    }
    signature.clear();
    // The key dates from before the second enumeration, and the core that caused that enumeration
    // is already gone.
    QCOMPARE(signHashWithKey(QString::fromLatin1(digest.toBase64()), key.get(), signature), 0);
    // The key works through the module, so it is released before the holder, whose end unloads the
    // library.
    key.reset();

    holder.reset();
    QCOMPARE(P11Module::loadedPaths(), QStringList());
}

void TstP11Core::login_data()
{
    // Steps: "user:PIN=1|0" logs in (expected result), "so:PIN=1|0" as
    // security officer, "relogin", a "b:" prefix acts through a second core
    // that shares the module. spy: the C_Login results the token saw.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("spy");
    QTest::addColumn<bool>("loggedInAfter");

    const QString ok = QStringLiteral("CKR_OK");
    const QString bad = QStringLiteral("CKR_PIN_INCORRECT");
    QTest::newRow("right PIN") << QStringList{"user:123456=1"} << QStringList{ok} << true;
    QTest::newRow("wrong PIN costs one attempt") << QStringList{"user:000000=0"} << QStringList{bad} << false;
    // Two logins reach the token: the first step and the one relogin makes with the PIN it kept.
    // The last step is only compared with that PIN and adds no entry.
    QTest::newRow("key manager sequence, right PIN")
        << QStringList{"user:123456=1", "relogin", "user:123456=1"} << QStringList{ok, ok} << true;
    QTest::newRow("key manager sequence, wrong PIN") << QStringList{"user:000000=0"} << QStringList{bad} << false;
    // While logged in, a PIN is checked against the one that worked, so four steps cause a single
    // C_Login. Wrong entries then cost none of the token's limited attempts.
    QTest::newRow("logged in: wrong PIN compared, token spared")
        << QStringList{"user:123456=1", "user:000000=0", "user:12345=0", "user:123456=1"} << QStringList{ok} << true;
    QTest::newRow("logged in: relogin then wrong PIN")
        << QStringList{"user:123456=1", "relogin", "user:000000=0"} << QStringList{ok, ok} << true;
    // The login belongs to the shared module: the second core refuses the wrong PIN and accepts
    // the right one without asking the token.
    QTest::newRow("second core sees the login")
        << QStringList{"user:123456=1", "b:user:000000=0", "b:user:123456=1"} << QStringList{ok} << true;
    // A refused PIN is not kept for comparison, so each new entry goes to the token until one is
    // accepted.
    QTest::newRow("two wrong answers, two attempts")
        << QStringList{"user:000000=0", "user:111111=0", "user:123456=1"} << QStringList{bad, bad, ok} << true;
    // A security officer login does not count as a user login, so the wrong user PIN is really
    // sent and gives CKR_PIN_INCORRECT.
    QTest::newRow("security officer, then user")
        << QStringList{"so:87654321=1", "user:000000=0", "user:123456=1"} << QStringList{ok, bad, ok} << true;
    // Changing the role ends the user login first. When the officer login then fails, nobody is
    // logged in, hence false in the last column.
    QTest::newRow("user PIN is no security officer PIN")
        << QStringList{"user:123456=1", "so:123456=0"} << QStringList{ok, bad} << false;
    // With no PIN kept, relogin has nothing to send, so only the later login appears in the log.
    QTest::newRow("relogin without login") << QStringList{"relogin", "user:123456=1"} << QStringList{ok} << true;
}

// Plays the steps of a row on two cores that share the spy module, then compares the logged
// C_Login results and the final state.
void TstP11Core::login()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, spy);
    QFETCH(bool, loggedInAfter);

    P11Core a;
    P11Core b;
    QCOMPARE(a.findModule({QStringLiteral("pkcs11-spy")}), QStringLiteral("pkcs11-spy.so"));
    QCOMPARE(b.findModule({QStringLiteral("pkcs11-spy")}), QStringLiteral("pkcs11-spy.so"));
    QCOMPARE(a.module().get(), b.module().get());
    SmartCardReader *readerA = tokenReader(a, kLabel);
    SmartCardReader *readerB = tokenReader(b, kLabel);
    // Set after both searches, so that only entries caused by the steps are counted.
    markSpy();

    // Taken by value because the prefix is cut off below.
    for (QString step : steps) {
        SmartCardReader *reader = readerA;
        if (step.startsWith(QLatin1String("b:"))) {
            reader = readerB;
            step = step.mid(2);
        }
        if (step == QLatin1String("relogin")) {
            reader->relogin();
            continue;
        }
        const bool so = step.startsWith(QLatin1String("so:"));
        // "user:000000=0" gives "000000=0" after the colon and "000000" before the equals sign;
        // the ending "=0" makes the expected result false.
        const QString pin = step.section(QLatin1Char(':'), 1).section(QLatin1Char('='), 0, 0);
        const bool expected = step.endsWith(QLatin1String("=1"));
        QVERIFY2(reader->login(pin, so) == expected, qPrintable(step));
    }
    QCOMPARE(spyResultsSinceMark(), spy);
    // Both readers must report the same state, whichever of them made the login.
    QCOMPARE(readerA->isLoggedInUser(), loggedInAfter);
    QCOMPARE(readerB->isLoggedInUser(), loggedInAfter);
}

void TstP11Core::certificatesAndKeys()
{
    P11Core core;
    QCOMPARE(core.findModule({QStringLiteral("softhsm2")}), QStringLiteral("libsofthsm2.so"));
    SmartCardReader *reader = tokenReader(core, kLabel);
    SmartCard *card = reader->smartCard();
    QVERIFY(card);
    QCOMPARE(core.readerBySerial(card->serial()), reader);

    QList<PKCS11_CERT *> certs = card->certificates();
    QCOMPARE(certs.size(), 2);
    PKCS11_CERT *cert = card->certificateBySerial(kSerial);
    QVERIFY(cert);
    QCOMPARE(X509Manager::instance()->identifier(cert->x509), QStringLiteral("12345678901"));
    // "0A1B2C" is only the beginning of the serial, and the next line has the right digits in
    // lower case. Neither may match, since picking a wrong certificate would mean signing with a
    // wrong key.
    QVERIFY(!card->certificateBySerial(QStringLiteral("0A1B2C")));
    QVERIFY(!card->certificateBySerial(kSerial.toLower()));

    // Tokens usually hide private keys until the user logs in. Logged in, the error below means
    // that the key is absent, not hidden.
    QVERIFY(reader->loginUser(QString::fromLatin1(kPin)));
    PKCS11_CERT *noKey = card->certificateBySerial(kSerialWithoutKey);
    QVERIFY(noKey);
    try {
        card->privateKey(noKey);
        QFAIL("no error");
    } catch (const P11Error &e) {
        QCOMPARE(e.code, 0);
        // The message is Portuguese text, compared literally, so a change of wording has to be
        // made here too.
        QCOMPARE(e.message, QStringLiteral("Chave privada não se encontra no token."));
    }

    // After a relogin the certificate objects are new: look them up again.
    reader->relogin();
    QVERIFY(reader->isLoggedInUser());
    cert = card->certificateBySerial(kSerial);
    QVERIFY(cert);
    // Being const, the key stays until the end of the test. It is declared after core and
    // therefore destroyed before it, while the module is still loaded.
    const openssl::PkeyPtr key = card->privateKey(cert);
    QVERIFY(key);

    const QByteArray digest = QCryptographicHash::hash("documento", QCryptographicHash::Sha256);
    QString signature;
    QCOMPARE(signHashWithKey(QString::fromLatin1(digest.toBase64()), key.get(), signature), 0);

    // Checked with the certificate's public key, outside the token.
    QVERIFY(certmaker::verifySignature(m_cert.get(), digest, QByteArray::fromBase64(signature.toLatin1())));
}

QTEST_GUILESS_MAIN(TstP11Core)
#include "tst_p11core.moc"
