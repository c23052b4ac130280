// The connection's certificate choice over store certificates (no prompt)
// and database keys (the master password), through a recording bridge.

#include "servicetestenv.h"

#include "certmaker.h"
#include "certstore.h"
#include "flowfixtures.h"
#include "network/slotcertificatetoken.h"
#include "recordingutils.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace certmaker;

// Each test fills the two certificate sources, lets a chooser load them and then answers as the
// user through the recorded popups. The sources and popups are shared by the tests, so init
// empties them first.
class TestSlotCertificateToken : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    QTemporaryDir m_root;
    // One key serves all certificates here, since making RSA keys is slow; the tests tell
    // certificates apart by serial.
    PkeyPtr m_key = makeRsaKey();
    RecordingUtils m_popups;
    const QString m_master = QStringLiteral("mestra da escolha");

    // Database keys under the master password, by serial.
    void fillDatabase(const QStringList &serials)
    {
        // The old rows go first, so a call replaces the database's content, and an empty list just
        // clears it.
        for (const CertificateDAO &old : CertificateDAO::findAll())
            CertificateDAO::remove(old.serial);
        for (const QString &serial : serials) {
            CertificateSpec profile = icpCertificate(QStringLiteral("BANCO ") + serial, QStringLiteral("52998224725"));
            profile.serialHex = serial.toLatin1();
            QVERIFY(CertificateDAO::insert(flowfixtures::softwareRecord(m_key.get(), profile, m_master)));
        }
    }

    // Store certificates by serial; "A3" ones carry the A3 policy.
    void fillStore(const QStringList &serialsAndTypes)
    {
        // Deleting the directory empties the store below the test's platform root, so a call
        // replaces its content as well.
        QDir(m_root.path() + "/user/store").removeRecursively();
        for (const QString &entry : serialsAndTypes) {
            CertificateSpec profile = icpCertificate(QStringLiteral("TITULAR ") + entry, QStringLiteral("52998224725"));
            // An entry is serial and type joined by a colon: "0A03:A3" gives the serial 0A03, and
            // its ending adds the policy below. The whole entry stays in the holder's name.
            profile.serialHex = entry.section(':', 0, 0).toLatin1();
            if (entry.endsWith(":A3"))
                profile.policies = QStringList{QStringLiteral("2.16.76.1.2.3.1")};
            X509Ptr cert = makeCertificate(m_key.get(), profile);
            // The password only protects the bundle on its way into the store; the import must be
            // given the same one.
            const QByteArray pfx = makePkcs12(m_key.get(), cert.get(), "x");
            QVERIFY(platform::CertStore::openCurrentUser()->importPkcs12(
                std::vector<unsigned char>(pfx.begin(), pfx.end()), "x"));
        }
    }

    // Finds a position by serial, so that tests need not assume the order of the listing; -1 when
    // the serial is not listed.
    static int indexOf(const SlotCertificateToken &chooser, const QString &serial)
    {
        for (int i = 0; i < chooser.listed().size(); ++i) {
            if (chooser.listed().at(i).serial == serial)
                return i;
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        // Set before the service configuration and any store are opened, so that the user's real
        // certificates stay out of the listing.
        qputenv("OSMIRANDEL_PLATFORM_ROOT", m_root.path().toUtf8());
        // Names a socket that nothing in the test creates, which keeps the machine's smart card
        // readers out of the results.
        qputenv("PCSCLITE_CSOCK_NAME", (m_root.path() + "/no-pcscd").toUtf8());
        freshServiceConfig(m_handle);
    }

    // Qt Test calls this before each data row too, so a row starts with empty sources and no
    // recorded popup.
    void init()
    {
        m_popups.clear();
        fillDatabase({});
        fillStore({});
    }

    // The window comes whenever nothing else would be asked of the user:
    // a store key needs no password, so even a lone one is chosen there.
    void outcomes_data()
    {
        QTest::addColumn<QStringList>("store");
        QTest::addColumn<QStringList>("database");
        QTest::addColumn<bool>("refuseA1");
        // The name of the refusal signal expected; empty when a popup is expected instead.
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("asked"); // the popup shown, empty: none
        QTest::newRow("nothing") << QStringList() << QStringList() << false << "noA1A3"
                                 << "";
        QTest::newRow("only refused A1") << QStringList{"0A01:A1", "0A02:A1"} << QStringList() << true << "onlyA1"
                                         << "";
        QTest::newRow("one store key: the window") << QStringList{"0A01:A1"} << QStringList() << false << ""
                                                   << "chooseCertAuth";
        QTest::newRow("one database key: its password") << QStringList() << QStringList{"DB01"} << false << ""
                                                        << "password";
        QTest::newRow("two: the window") << QStringList{"0A01:A1", "0A02:A1"} << QStringList() << false << ""
                                         << "chooseCertAuth";
    }
    void outcomes()
    {
        QFETCH(QStringList, store);
        QFETCH(QStringList, database);
        QFETCH(bool, refuseA1);
        QFETCH(QString, signal);
        QFETCH(QString, asked);
        fillStore(store);
        fillDatabase(database);
        SlotCertificateToken chooser;
        chooser.setRequester(QStringLiteral("Empresa: ACME"));
        QSignalSpy loaded(&chooser, &SlotCertificateToken::loaded);
        QSignalSpy none(&chooser, &SlotCertificateToken::noA1A3);
        QSignalSpy onlyA1(&chooser, &SlotCertificateToken::onlyA1);
        chooser.loadCertificates(refuseA1);
        // Checked right after the load without waiting: the outcome must be known when
        // loadCertificates returns. One row expects at most one of the two refusal signals.
        QCOMPARE(none.count(), signal == "noA1A3" ? 1 : 0);
        QCOMPARE(onlyA1.count(), signal == "onlyA1" ? 1 : 0);
        // Even a lone certificate is not loaded yet, because the user has still to choose it or
        // type its password.
        QCOMPARE(loaded.count(), 0);
        QVERIFY(!chooser.isUnlocked());
        const auto shown = m_popups.open();
        QCOMPARE(shown.size(), asked.isEmpty() ? 0 : 1);
        if (asked.isEmpty())
            return;
        QCOMPARE(shown.first().kind, asked);
        // Whatever is asked tells who asks.
        QCOMPARE(shown.first().requester, QStringLiteral("Empresa: ACME"));
        if (asked == QLatin1String("chooseCertAuth")) {
            // The window offers the whole store, so the row with two keys expects two names.
            QCOMPARE(shown.first().names.size(), store.size());
            QVERIFY(m_popups.chooseCertAuth(0));
        } else {
            // A wrong password and "try again": the new prompt tells it too.
            QVERIFY(m_popups.typePassword(QStringLiteral("errada")));
            // Trying again replaces the prompt: exactly one password popup may be open afterwards,
            // and the right password goes to that one.
            QVERIFY(m_popups.tryAgain());
            QCOMPARE(m_popups.open(QStringLiteral("password")).size(), 1);
            QCOMPARE(m_popups.open(QStringLiteral("password")).first().requester, QStringLiteral("Empresa: ACME"));
            QVERIFY(m_popups.typePassword(m_master));
        }
        // Counted over the whole exchange, so the wrong password must not have emitted it as well.
        QCOMPARE(loaded.count(), 1);
        QVERIFY(chooser.isUnlocked());
    }

    void refusedA1LeftOutOfTheOffer()
    {
        fillStore({"0A01:A1", "0A03:A3", "0A02:A1"});
        SlotCertificateToken chooser;
        QSignalSpy loaded(&chooser, &SlotCertificateToken::loaded);
        chooser.loadCertificates(true);
        // The listing keeps all three certificates although two are refused; only the offer to the
        // user is shortened.
        QCOMPARE(chooser.listed().size(), 3);
        // The index counts within the offer, not the listing. With both A1 entries left out, offer
        // 0 is 0A03, wherever it stands among the three listed.
        chooser.selectCert(0);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(chooser.chosenCertificate().serial, QStringLiteral("0A03"));
    }

    // The one-time password's certificate is taken without a choice; its
    // master password is the user's say. A store key still needs the window.
    void otpSerial_data()
    {
        QTest::addColumn<QString>("otpSerial");
        QTest::addColumn<bool>("matches");
        QTest::newRow("second certificate") << "DB02" << true;
        // A serial that matches nothing does not fail the load; the first listed certificate is
        // taken in its place.
        QTest::newRow("none matches: the first") << "FFFF" << false;
    }
    void otpSerial()
    {
        QFETCH(QString, otpSerial);
        QFETCH(bool, matches);
        fillDatabase({"DB01", "DB02"});
        // Handed over through the shared Config and used up by one load, which the check below
        // proves; otherwise a later connection would inherit the choice.
        Config::instance()->otpSerialTemp = otpSerial;
        SlotCertificateToken chooser;
        QSignalSpy loaded(&chooser, &SlotCertificateToken::loaded);
        chooser.loadCertificates(false);
        QVERIFY(Config::instance()->otpSerialTemp.isEmpty());
        // With two keys the window would normally open. The serial replaces that choice, and the
        // password prompt follows directly.
        QVERIFY(m_popups.open(QStringLiteral("chooseCertAuth")).isEmpty());
        QVERIFY(m_popups.typePassword(m_master));
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(chooser.chosenCertificate().serial, matches ? otpSerial : chooser.listed().at(0).serial);
    }

    void otpSerialOfAStoreKey()
    {
        fillStore({"0A01:A1", "0A02:A1"});
        // The serial does match a store key here, yet it is only cleared: nothing loads until the
        // window is answered, and the user may pick the other certificate.
        Config::instance()->otpSerialTemp = QStringLiteral("0A02");
        SlotCertificateToken chooser;
        QSignalSpy loaded(&chooser, &SlotCertificateToken::loaded);
        chooser.loadCertificates(false);
        QVERIFY(Config::instance()->otpSerialTemp.isEmpty());
        QCOMPARE(loaded.count(), 0);
        QVERIFY(m_popups.chooseCertAuth(indexOf(chooser, "0A01")));
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(chooser.chosenCertificate().serial, QStringLiteral("0A01"));
    }

    void choiceCancelledAndAliases()
    {
        fillStore({"0A01:A1", "0A02:A1"});
        SlotCertificateToken cancelled;
        QSignalSpy cancel(&cancelled, &SlotCertificateToken::cancel);
        cancelled.loadCertificates(false);
        // With nothing chosen yet there is no certificate to fall back on, so even the empty alias
        // is refused.
        QVERIFY_EXCEPTION_THROWN(cancelled.findByAlias(QString()), CertificateError);
        cancelled.cancelSelection();
        QCOMPARE(cancel.count(), 1);

        SlotCertificateToken chooser;
        chooser.loadCertificates(false);
        const int second = indexOf(chooser, "0A02");
        chooser.selectCert(second);
        // Two certificates are listed, so 1 - second is the other one: 1 gives 0, and 0 gives 1.
        const CertificateDAO other = chooser.listed().at(1 - second);
        // Once a choice is made, the empty alias stands for the chosen certificate.
        QCOMPARE(chooser.findByAlias(QString()).serial, QStringLiteral("0A02"));
        QCOMPARE(chooser.findByAlias(SlotCertificateToken::alias(chooser.chosenCertificate())).serial,
                 QStringLiteral("0A02"));
        // The alias is compared without regard to case, both when it matches the choice and when
        // it is refused further down.
        QCOMPARE(chooser.findByAlias(SlotCertificateToken::alias(chooser.chosenCertificate()).toUpper()).serial,
                 QStringLiteral("0A02"));
        // An alias of no listed certificate (a stale one) means the chosen certificate.
        QCOMPARE(chooser.findByAlias(QString(64, 'f')).serial, QStringLiteral("0A02"));
        // Another listed certificate is not what the user agreed to.
        QVERIFY_EXCEPTION_THROWN(chooser.findByAlias(SlotCertificateToken::alias(other)), CertificateError);
        QVERIFY_EXCEPTION_THROWN(chooser.findByAlias(SlotCertificateToken::alias(other).toUpper()), CertificateError);
        // A later answer of the window changes nothing.
        chooser.selectCert(1 - second);
        // The first choice stays for the life of the chooser, so a late click cannot swap the
        // certificate under a running session.
        QCOMPARE(chooser.chosenCertificate().serial, QStringLiteral("0A02"));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestSlotCertificateToken test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_slotcertificatetoken.moc"
