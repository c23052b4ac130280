// Readers and ATRs through a real pcscd with virtual readers and cards, and
// the whole road from a card's ATR to a signature with its token's key.

#include "certmaker.h"
#include "crypto/cryptohelper.h"
#include "crypto/errors.h"
#include "crypto/x509manager.h"
#include "pcscrig.h"
#include "smartcard/p11core.h"
#include "smartcard/pcscscan.h"
#include "smartcard/scbinder.h"
#include "smartcard/smartcard.h"
#include "smartcard/smartcardreader.h"
#include "softhsmtoken.h"
#include "tokenreader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {
// Upper-case hex pairs with single blanks, the form PCSCScan::atrText writes; the ATRs are
// compared as plain text, so case and spacing matter.
const QString kAtr = QStringLiteral("3B 7F 96 00 00 80 31 80 65 B0 84 41 3D F6 12 0F FE 82 90 00");
const QString kOtherAtr = QStringLiteral("3B 02 14 50");
const QString kLabel = QStringLiteral("OSM CARD");
const QByteArray kPin = "2468";
// The first byte is 0C, so serialHex has to keep the leading zero: "C0FFEE1" would not compare
// equal.
const QString kSerial = QStringLiteral("0C0FFEE1");
// The literal does not fit a signed 32-bit integer; the cast turns it into -2146435043, the form
// in which the error's code is compared.
constexpr qint32 kNoService = static_cast<qint32>(0x8010001D);
} // namespace

// Qt Test runs the private slots in the order they are declared, and the order matters here:
// serviceDownIsSilent needs a folder where no daemon has run yet, and every slot after
// initTestCase may use its token and files.
class TstPcscChain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void serviceDownIsSilent();
    void noReaders();
    void readerNames_data();
    void readerNames();
    void atrToSignature();
    void serviceGoneIsSilent();

private:
    // Declared outside the slots section so that Qt Test does not run it as a test of its own.
    void expectSilent();

    QTemporaryDir m_home;
    std::unique_ptr<SoftHsmToken> m_token;
    certmaker::PkeyPtr m_key;
    // Kept after the token has its copy, so that the final signature is checked against a
    // certificate that did not come back from the token.
    certmaker::X509Ptr m_cert;
    PcscRig m_rig;
};

void TstPcscChain::initTestCase()
{
    // Run through isolated.sh: this /run/pcscd is the test's own.
    QVERIFY2(!QFile::exists(QStringLiteral("/run/pcscd/pcscd.comm")), "not isolated: a smart-card service is running");
    QVERIFY(m_home.isValid());
    // Must be set before atrToSignature calls loadKnownAtrs() without a path, which looks for
    // "knowns_atr" in this folder.
    qputenv("SIGNER_ZEP_HOME", QFile::encodeName(m_home.path()));

    m_token = std::make_unique<SoftHsmToken>();
    QVERIFY2(m_token->initToken(kLabel, kPin, "13579135"), qPrintable(m_token->lastError()));
    m_key = certmaker::makeRsaKey();
    certmaker::CertificateSpec profile =
        certmaker::icpCertificate(QStringLiteral("ANA PEREIRA"), QStringLiteral("11122233344"));
    profile.serialHex = kSerial.toLatin1();
    // Replaces the policy list that icpCertificate filled in; it does not add to it.
    profile.policies = QStringList{QStringLiteral("2.16.76.1.2.3.1")};
    m_cert = certmaker::makeCertificate(m_key.get(), profile);
    QVERIFY(m_cert);
    // Key and certificate share the label and "A1", since atrToSignature later goes from the
    // certificate to its private key.
    QVERIFY2(m_token->writeKey(kLabel, kPin, m_key.get(), "A1"), qPrintable(m_token->lastError()));
    QVERIFY2(m_token->writeCertificate(kLabel, kPin, m_cert.get(), "A1"), qPrintable(m_token->lastError()));

    // The card's ATR written in lower case, an unknown library first.
    QFile knowns(m_home.filePath(QStringLiteral("knowns_atr")));
    QVERIFY(knowns.open(QIODevice::WriteOnly));
    // Two lines carry the card's ATR with a foreign one between them, so the lookup must match the
    // lower-case line, pass over the other card and keep the file's order: "nosuchvendormodule",
    // then "softhsm2".
    knowns.write(kAtr.toLower().toLatin1() + ":nosuchvendormodule:Vendor\n");
    knowns.write(kOtherAtr.toLatin1() + ":opensc-pkcs11:Other\n");
    knowns.write(kAtr.toLatin1() + ":softhsm2:SoftHSM\n");
    knowns.close();
}

// Passes when a scan without a service throws P11SilentError with the exact code and text. That
// type is caught first, so whatever reaches the second handler is an error of another kind and
// fails the test.
void TstPcscChain::expectSilent()
{
    PCSCScan scan;
    try {
        scan.scan();
        QFAIL("no error");
    } catch (const P11SilentError &e) {
        QCOMPARE(e.code, kNoService);
        QCOMPARE(e.message, QStringLiteral("Falha em: SCardEstablishContext"));
    } catch (const P11Error &e) {
        QFAIL(qPrintable(QStringLiteral("not silent: ") + e.message));
    }
    // The failed scan must leave an empty list behind, not a partial one.
    QCOMPARE(scan.atrs(), QStringList());
}

void TstPcscChain::serviceDownIsSilent()
{
    expectSilent();
}

// A running service with no readers is a normal result: scan() has to return without throwing,
// unlike the case with no service.
void TstPcscChain::noReaders()
{
    QVERIFY2(m_rig.startDaemon({}), qPrintable(m_rig.lastError()));
    PCSCScan scan;
    scan.scan();
    QCOMPARE(scan.readerCount(), 0);
    QCOMPARE(scan.atrs(), QStringList());
    m_rig.stopDaemon();
}

void TstPcscChain::readerNames_data()
{
    // vpcd shows two readers of the configured name; the card goes into the
    // first once pcscd has powered it, the second stays empty.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("atrs");
    QTest::newRow("card listed, empty reader not") << "Virtual PCD" << QStringList{kOtherAtr};
    // The card is inserted in this row too, so the empty list means that the reader was passed
    // over, not that it had no card.
    QTest::newRow("Windows Hello skipped") << "Windows Hello for Business" << QStringList();
    QTest::newRow("Windows Hello in other case") << "WINDOWS hello FOR business" << QStringList();
}

void TstPcscChain::readerNames()
{
    QFETCH(QString, name);
    QFETCH(QStringList, atrs);

    QVERIFY2(m_rig.startDaemon({name}), qPrintable(m_rig.lastError()));
    // The list has to be empty before the card goes in, so an ATR seen afterwards comes from this
    // row's insertion.
    QCOMPARE(PcscRig::waitForAtrs(QStringList(), 2000), QStringList());
    QVERIFY2(m_rig.insertCard(kOtherAtr), qPrintable(m_rig.lastError()));
    QCOMPARE(PcscRig::waitForAtrs(atrs, 3000), atrs);

    PCSCScan scan;
    scan.scan();
    // Both readers are listed in all rows, the Windows Hello ones included: skipping affects the
    // ATRs, not the names. "Virtual PCD" gives "Virtual PCD 00 00" and "Virtual PCD 00 01".
    QCOMPARE(scan.readerNames(), (QStringList{name + " 00 00", name + " 00 01"}));
    m_rig.stopDaemon();
}

void TstPcscChain::atrToSignature()
{
    QVERIFY2(m_rig.startDaemon(), qPrintable(m_rig.lastError()));
    QVERIFY2(m_rig.insertCard(kAtr), qPrintable(m_rig.lastError()));
    QCOMPARE(PcscRig::waitForAtrs({kAtr}), QStringList{kAtr});

    // The catalogue's order of use.
    PCSCScan scan;
    scan.scan();
    const QStringList atrs = scan.atrs();
    QCOMPARE(atrs, QStringList{kAtr});
    SCBinder binder;
    binder.loadKnownAtrs();
    const QStringList names = binder.drivers(atrs.first(), 2);
    QCOMPARE(names, (QStringList{"nosuchvendormodule", "softhsm2"}));
    P11Core core;
    // The first name leads to no library, so findModule has to go on to "softhsm2", which it finds
    // as "libsofthsm2.so", the second of that name's candidates.
    const QString driver = core.findModule(names);
    QCOMPARE(driver, QStringLiteral("libsofthsm2.so"));
    SmartCardReader *reader = tokenReader(core, kLabel);
    QVERIFY(reader);
    SmartCard *card = reader->smartCard();
    QVERIFY(card);
    QCOMPARE(card->label(), kLabel);
    // Together with the driver name this is all that the second half takes over to find the token
    // again.
    const QString tokenSerial = card->serial();
    QVERIFY(!tokenSerial.isEmpty());
    PKCS11_CERT *listed = nullptr;
    for (PKCS11_CERT *cert : card->certificates()) {
        if (X509Manager::instance()->serialHex(cert->x509) == kSerial)
            listed = cert;
    }
    QVERIFY(listed);
    QCOMPARE(X509Manager::instance()->identifier(listed->x509), QStringLiteral("11122233344"));

    // Later, by what the catalogue stored: token_driver and token_serial.
    P11Core signer;
    QVERIFY(signer.loadModule(driver));
    SmartCardReader *found = signer.readerBySerial(tokenSerial);
    QVERIFY(found);
    // A wrong PIN must be refused and must not keep the right one from working on the same reader
    // afterwards.
    QVERIFY(!found->loginUser(QStringLiteral("0000")));
    QVERIFY(found->loginUser(QString::fromLatin1(kPin)));
    PKCS11_CERT *cert = found->smartCard()->certificateBySerial(kSerial);
    QVERIFY(cert);
    // Locals are destroyed in reverse order, so this key goes before the P11Core it was reached
    // through.
    const openssl::PkeyPtr key = found->smartCard()->privateKey(cert);
    const QByteArray digest = QCryptographicHash::hash("assinatura", QCryptographicHash::Sha256);
    QString signature;
    // The digest goes in as Base64 text, 44 characters for 32 bytes, and the signature comes back
    // as Base64 too; 0 means success.
    QCOMPARE(signHashWithKey(QString::fromLatin1(digest.toBase64()), key.get(), signature), 0);
    QVERIFY(certmaker::verifySignature(m_cert.get(), digest, QByteArray::fromBase64(signature.toLatin1())));

    // The card leaves: its ATR is no longer listed.
    m_rig.removeCards();
    QCOMPARE(PcscRig::waitForAtrs(QStringList()), QStringList());
}

// Differs from serviceDownIsSilent in that a daemon has just run: whatever it leaves behind must
// not turn the silent error into another one.
void TstPcscChain::serviceGoneIsSilent()
{
    QVERIFY2(m_rig.startDaemon(), qPrintable(m_rig.lastError()));
    m_rig.stopDaemon();
    expectSilent();
}

QTEST_GUILESS_MAIN(TstPcscChain)
#include "tst_pcscchain.moc"
