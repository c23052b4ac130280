// The connection's certificate choice over store certificates (no prompt).

#include "servicetestenv.h"

#include "certmaker.h"
#include "certstore.h"
#include "network/slotcertificatetoken.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace certmaker;

class TestSlotCertificateToken : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    QTemporaryDir m_root;
    PkeyPtr m_key = makeRsaKey();

    // Store certificates by serial; "A3" ones carry the A3 policy.
    void fillStore(const QStringList &serialsAndTypes)
    {
        QDir(m_root.path() + "/user/store").removeRecursively();
        for (const QString &entry : serialsAndTypes) {
            CertificateSpec profile = icpCertificate(QStringLiteral("TITULAR ") + entry, QStringLiteral("52998224725"));
            profile.serialHex = entry.section(':', 0, 0).toLatin1();
            if (entry.endsWith(":A3"))
                profile.policies = QStringList{QStringLiteral("2.16.76.1.2.3.1")};
            X509Ptr cert = makeCertificate(m_key.get(), profile);
            const QByteArray pfx = makePkcs12(m_key.get(), cert.get(), "x");
            QVERIFY(platform::CertStore::openCurrentUser()->importPkcs12(
                std::vector<unsigned char>(pfx.begin(), pfx.end()), "x"));
        }
    }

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
        qputenv("OSMIRANDEL_PLATFORM_ROOT", m_root.path().toUtf8());
        qputenv("PCSCLITE_CSOCK_NAME", (m_root.path() + "/no-pcscd").toUtf8());
        freshServiceConfig(m_handle);
    }

    void outcomes_data()
    {
        QTest::addColumn<QStringList>("store");
        QTest::addColumn<bool>("refuseA1");
        QTest::addColumn<QString>("signal");
        QTest::newRow("nothing") << QStringList() << false << "noA1A3";
        QTest::newRow("only refused A1") << QStringList{"0A01:A1", "0A02:A1"} << true << "onlyA1";
        QTest::newRow("one: no choice") << QStringList{"0A01:A1"} << false << "loaded";
        QTest::newRow("two: a choice") << QStringList{"0A01:A1", "0A02:A1"} << false << "";
    }
    void outcomes()
    {
        QFETCH(QStringList, store);
        QFETCH(bool, refuseA1);
        QFETCH(QString, signal);
        fillStore(store);
        SlotCertificateToken chooser;
        QSignalSpy loaded(&chooser, &SlotCertificateToken::loaded);
        QSignalSpy none(&chooser, &SlotCertificateToken::noA1A3);
        QSignalSpy onlyA1(&chooser, &SlotCertificateToken::onlyA1);
        chooser.loadCertificates(refuseA1);
        QCOMPARE(none.count(), signal == "noA1A3" ? 1 : 0);
        QCOMPARE(onlyA1.count(), signal == "onlyA1" ? 1 : 0);
        QCOMPARE(loaded.count(), signal == "loaded" ? 1 : 0);
        QCOMPARE(chooser.isUnlocked(), signal == "loaded");
    }

    void refusedA1LeftOutOfTheOffer()
    {
        fillStore({"0A01:A1", "0A03:A3", "0A02:A1"});
        SlotCertificateToken chooser;
        QSignalSpy loaded(&chooser, &SlotCertificateToken::loaded);
        chooser.loadCertificates(true);
        QCOMPARE(chooser.listed().size(), 3);
        chooser.selectCert(0);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(chooser.chosenCertificate().serial, QStringLiteral("0A03"));
    }

    void otpSerial_data()
    {
        QTest::addColumn<QString>("otpSerial");
        QTest::addColumn<bool>("matches");
        QTest::newRow("second certificate") << "0A02" << true;
        QTest::newRow("none matches: the first") << "FFFF" << false;
    }
    void otpSerial()
    {
        QFETCH(QString, otpSerial);
        QFETCH(bool, matches);
        fillStore({"0A01:A1", "0A02:A1"});
        Config::instance()->otpSerialTemp = otpSerial;
        SlotCertificateToken chooser;
        QSignalSpy loaded(&chooser, &SlotCertificateToken::loaded);
        chooser.loadCertificates(false);
        QCOMPARE(loaded.count(), 1);
        QVERIFY(Config::instance()->otpSerialTemp.isEmpty());
        QCOMPARE(chooser.chosenCertificate().serial, matches ? otpSerial : chooser.listed().at(0).serial);
    }

    void choiceCancelledAndAliases()
    {
        fillStore({"0A01:A1", "0A02:A1"});
        SlotCertificateToken cancelled;
        QSignalSpy cancel(&cancelled, &SlotCertificateToken::cancel);
        cancelled.loadCertificates(false);
        QVERIFY_EXCEPTION_THROWN(cancelled.findByAlias(QString()), CertificateError);
        cancelled.cancelSelection();
        QCOMPARE(cancel.count(), 1);

        SlotCertificateToken chooser;
        chooser.loadCertificates(false);
        const int second = indexOf(chooser, "0A02");
        chooser.selectCert(second);
        const CertificateDAO other = chooser.listed().at(1 - second);
        QCOMPARE(chooser.findByAlias(QString()).serial, QStringLiteral("0A02"));
        QCOMPARE(chooser.findByAlias(SlotCertificateToken::alias(chooser.chosenCertificate())).serial,
                 QStringLiteral("0A02"));
        QVERIFY_EXCEPTION_THROWN(chooser.findByAlias(SlotCertificateToken::alias(other)), CertificateError);
        // A later answer of the window changes nothing.
        chooser.selectCert(1 - second);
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
