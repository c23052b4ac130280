// The catalogue over its four real sources: a SQLite table, the connected
// certificate, the platform store and a SoftHSM2 token behind a real pcscd
// with a virtual card. Run through tests/support/pcsc/isolated.sh.

#include "logcapture.h"
#include "certmaker.h"
#include "pcscrig.h"
#include "softhsmtoken.h"

#include "core/config.h"
#include "dao/certificatedao.h"
#include "dao/database.h"

#include "certstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace certmaker;

namespace {

// This ATR goes into the knowns_atr file in initTestCase(), tied to the SoftHSM library;
// kUnknownAtr is left out of it on purpose of unknownAtrMessageOnce().
const QString kAtr = QStringLiteral("3B 7F 96 00 00 80 31 80 65 B0 84 41 3D F6 12 0F FE 82 90 00");
const QString kUnknownAtr = QStringLiteral("3B 02 14 50");
const QString kLabel = QStringLiteral("CATALOGO");
const QByteArray kPin = "1357";

// A reference, not a copy: clearing it empties the list that LogCapture itself hands out.
QStringList &capturedLines = LogCapture::lines();

// Keeps the order of the records, so a comparison checks which records came and also in what order
// the sources delivered them.
QStringList serials(const QVector<CertificateDAO> &records)
{
    QStringList list;
    for (const CertificateDAO &record : records)
        list << record.serial;
    return list;
}

// Builds a row without real certificate data: for "AB01" the certificate is just the text "pem
// AB01". A negative daysLeft puts the validity in the past, so -1 is a record that expired a day
// ago. Only the type HSM gets a psc.
CertificateDAO tableRecord(const QString &serial, const QString &identifier, const QString &type, int daysLeft)
{
    CertificateDAO record;
    record.serial = serial;
    record.certificate = QStringLiteral("pem ") + serial;
    record.common_name = QStringLiteral("Titular ") + serial;
    record.identifier = identifier;
    record.subject = QStringLiteral("CN=") + serial;
    record.validity = QDateTime::currentDateTimeUtc().addDays(daysLeft);
    record.type = type;
    record.issuer = QStringLiteral("AC");
    if (type == QLatin1String("HSM"))
        record.psc = QStringLiteral("BIRDID");
    return record;
}

} // namespace

// The sources are filled once in initTestCase() and shared by the cases. QTest runs the cases in
// the order they are declared, and the last two change the rig for good: one swaps the card, the
// next stops the daemon. A case that needs the token's certificate must therefore stand before
// them.
class CatalogueTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    QSqlDatabase m_handle;
    std::unique_ptr<SoftHsmToken> m_token;
    PcscRig m_rig;
    // One key serves the store's and the token's certificates alike; the cases tell certificates
    // apart by serial, not by key.
    PkeyPtr m_key = makeRsaKey();
    // Serials inserted by the running case alone. cleanup() removes them, which leaves the rows of
    // initTestCase() as the fixed base that the expected lists count on.
    QStringList m_caseRows;

    // The certificate runs from 400 days ago to daysLeft days from now, so -2 still gives a start
    // before its end, only with both in the past. The store imports PKCS#12, hence the detour
    // through a packed key and certificate with a password used just for this step.
    void addStoreCertificate(const QString &serial, const QString &cpf, int daysLeft)
    {
        CertificateSpec profile = icpCertificate(QStringLiteral("LOJA ") + serial, cpf);
        profile.serialHex = serial.toLatin1();
        profile.notBefore = QDateTime::currentDateTimeUtc().addDays(-400);
        profile.notAfter = QDateTime::currentDateTimeUtc().addDays(daysLeft);
        X509Ptr cert = makeCertificate(m_key.get(), profile);
        const QByteArray pfx = makePkcs12(m_key.get(), cert.get(), "x");
        platform::CertStore::openCurrentUser()->importPkcs12(std::vector<unsigned char>(pfx.begin(), pfx.end()), "x");
    }

    // Writes a certificate to the token under the given id. An empty cpf asks for one that names
    // no holder: the other names are cleared and the subject is replaced by one without a number.
    bool writeTokenCertificate(const QString &serial, const QString &cpf, const QByteArray &id)
    {
        CertificateSpec profile = icpCertificate(QStringLiteral("TOKEN ") + serial, cpf);
        if (cpf.isEmpty())
            profile.otherNames.clear();
        profile.serialHex = serial.toLatin1();
        profile.policies = QStringList{QStringLiteral("2.16.76.1.2.3.1")};
        X509Ptr cert = makeCertificate(m_key.get(), profile);
        if (cpf.isEmpty()) {
            // No CPF in the name either: nothing to identify the holder by.
            profile.subject = {{QStringLiteral("O"), QStringLiteral("ICP-Brasil")},
                               {QStringLiteral("CN"), QStringLiteral("SEM IDENTIFICADOR")}};
            // The first certificate was built from the old subject; changing the profile does not
            // change it, so it is built again.
            cert = makeCertificate(m_key.get(), profile);
        }
        return m_token->writeCertificate(kLabel, kPin, cert.get(), id);
    }

private slots:
    // The environment variables are set before the database, the configuration and the store are
    // first used, so that code reading them finds the temporary home from the start.
    void initTestCase()
    {
        // A socket at this path belongs to a pcscd of the machine itself. The run stops here
        // rather than work with real readers.
        QVERIFY2(!QFile::exists(QStringLiteral("/run/pcscd/pcscd.comm")), "not isolated");
        qputenv("SIGNER_ZEP_HOME", QFile::encodeName(m_home.path()));
        qputenv("OSMIRANDEL_PLATFORM_ROOT", QFile::encodeName(m_home.path() + "/platform"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + "/xdg"));
        Database(m_handle).openDatabase();
        Config::instance();

        m_token = std::make_unique<SoftHsmToken>();
        QVERIFY2(m_token->initToken(kLabel, kPin, "24682468"), qPrintable(m_token->lastError()));
        // Key and certificate 70C0 share the id 01, the way PKCS#11 pairs the two. Certificate
        // 70C1 gets id 02, for which no key is written.
        QVERIFY(m_token->writeKey(kLabel, kPin, m_key.get(), "01"));
        QVERIFY(writeTokenCertificate("70C0", "55555555555", "01"));
        QVERIFY(writeTokenCertificate("70C1", "", "02"));

        QFile knowns(m_home.filePath("knowns_atr"));
        QVERIFY(knowns.open(QIODevice::WriteOnly));
        // One line, parted by colons: the ATR, the library and a label. Records read through it
        // are later expected to carry libsofthsm2.so as their token_driver.
        knowns.write(kAtr.toLatin1() + ":softhsm2:SoftHSM\n");
        knowns.close();

        // Table: valid A1, expired A1, valid HSM of another holder.
        QVERIFY(CertificateDAO::insert(tableRecord("AB01", "11111111111", "A1", 30)));
        // Has the same holder as AB01 but is expired: findAll() lists it, while the lookups for
        // valid records must leave it out.
        QVERIFY(CertificateDAO::insert(tableRecord("AB02", "11111111111", "A1", -1)));
        // Percent and underscore are wildcards of SQL's LIKE. Stored in a serial, they let
        // findBySerial() show that it takes them literally.
        QVERIFY(CertificateDAO::insert(tableRecord("AB%_03", "22222222222", "HSM", 30)));
        // Store: one valid, one expired.
        addStoreCertificate("5E01", "11111111111", 30);
        addStoreCertificate("5E02", "33333333333", -2);

        // The daemon has to run before a card can go in, and waitForAtrs() holds the set-up until
        // the card is seen. Without that wait the first case could search while the reader still
        // looks empty.
        QVERIFY2(m_rig.startDaemon(), qPrintable(m_rig.lastError()));
        QVERIFY2(m_rig.insertCard(kAtr, 0), qPrintable(m_rig.lastError()));
        QCOMPARE(PcscRig::waitForAtrs({kAtr}), QStringList{kAtr});
        LogCapture::install();
    }

    // QTest calls this after each data row too, and also when the row failed, so a connected
    // certificate or an extra row does not leak into the next.
    void cleanup()
    {
        CertificateDAO::clearConnectionCertificate();
        for (const QString &row : qAsConst(m_caseRows))
            CertificateDAO::remove(row);
        m_caseRows.clear();
    }

    // The expected order is table, connected certificate, store, token. With the connection,
    // findValid() loses the expired AB02 and 5E02. findValidLocal() also loses AB%_03, an HSM row
    // of the table, yet keeps C0FF: that one is HSM as well, but it is the connected certificate.
    void sourceOrderAndFilters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("findAll") << "all" << false << QStringList{"AB01", "AB02", "AB%_03", "5E01", "5E02", "70C0"};
        QTest::newRow("findAll, connected")
            << "all" << true << QStringList{"AB01", "AB02", "AB%_03", "C0FF", "5E01", "5E02", "70C0"};
        QTest::newRow("findValid, connected")
            << "valid" << true << QStringList{"AB01", "AB%_03", "C0FF", "5E01", "70C0"};
        QTest::newRow("findValidLocal, connected cloud certificate")
            << "local" << true << QStringList{"AB01", "C0FF", "5E01", "70C0"};
        // AB02 has this identifier too and is missing because it is expired; table and store each
        // give one match.
        QTest::newRow("by identifier") << "id:11111111111" << true << QStringList{"AB01", "5E01"};
        QTest::newRow("by identifier of the connected one") << "id:44444444444" << true << QStringList{"C0FF"};
        QTest::newRow("by identifier of the token") << "id:55555555555" << false << QStringList{"70C0"};
    }

    void sourceOrderAndFilters()
    {
        QFETCH(QString, query);
        QFETCH(bool, connected);
        QFETCH(QStringList, expected);
        if (connected) {
            // Handed over as the connected certificate instead of being inserted, so it is no
            // table row. One day left is enough to pass the filters for valid records.
            CertificateDAO cloud = tableRecord("C0FF", "44444444444", "HSM", 1);
            cloud.certificateConnection = true;
            CertificateDAO::setConnectionCertificate(cloud);
        }
        // Anything but the three fixed words is read as "id:" and an identifier; mid(3) cuts the
        // prefix, so "id:11111111111" looks up 11111111111.
        QVector<CertificateDAO> records;
        if (query == "all")
            records = CertificateDAO::findAll();
        else if (query == "valid")
            records = CertificateDAO::findValid();
        else if (query == "local")
            records = CertificateDAO::findValidLocal();
        else
            records = CertificateDAO::findValidByIdentifier(query.mid(3));
        QCOMPARE(serials(records), expected);
        // These checks apply only where the record is in the result, which lets one loop serve all
        // data rows. The fields of 70C0 can only come from reading the token, since no table row
        // has that serial.
        for (const CertificateDAO &record : records) {
            if (record.serial == "70C0") {
                QCOMPARE(record.type, QString("A3"));
                QCOMPARE(record.token_driver, QString("libsofthsm2.so"));
                QVERIFY(!record.token_serial.isEmpty());
                QCOMPARE(record.identifier, QString("55555555555"));
            }
            if (record.serial == "5E02")
                QCOMPARE(record.statusDescription, QString("Expirado"));
        }
    }

    // The lookup by serial, with rows stored for the case (in that order)
    // beside the table's own.
    void findBySerial_data()
    {
        // An empty "found" means that no record matches: the record returned then has an empty
        // serial.
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("found");
        QTest::newRow("empty") << QStringList() << ""
                               << "";
        QTest::newRow("store, exact") << QStringList() << "5E01"
                                      << "5E01";
        QTest::newRow("table, exact") << QStringList() << "AB01"
                                      << "AB01";
        QTest::newRow("table, lower case") << QStringList() << "ab01"
                                           << "AB01";
        // The longer serial is stored first and contains the wanted one, so a search by substring
        // would meet the wrong row before the right one.
        QTest::newRow("inside a serial stored before it") << QStringList{"AA5A5A0003", "5A5A0003"} << "5A5A0003"
                                                          << "5A5A0003";
        QTest::newRow("inside another serial only") << QStringList{"AA5A5A0003"} << "5A5A0003"
                                                    << "";
        // An exact match wins over one that differs by leading zeros, even though the padded row
        // was stored earlier.
        QTest::newRow("padded and plain: the plain") << QStringList{"005A5A0004", "5A5A0004"} << "5A5A0004"
                                                     << "5A5A0004";
        QTest::newRow("padded and plain: the padded") << QStringList{"005A5A0004", "5A5A0004"} << "005A5A0004"
                                                      << "005A5A0004";
        // Without an exact match, leading zeros of the stored serial are ignored: 005A5A0004
        // answers for 5A5A0004.
        QTest::newRow("padded only") << QStringList{"005A5A0004"} << "5A5A0004"
                                     << "005A5A0004";
        QTest::newRow("padded only, lower case") << QStringList{"005A5A000A"} << "5a5a000a"
                                                 << "005A5A000A";
        // The allowance goes one way only: three zeros are asked for, two are stored, and nothing
        // is found.
        QTest::newRow("more zeros than stored") << QStringList{"005A5A0004"} << "0005A5A0004"
                                                << "";
        // One zero or two makes no difference to the match, so the order of storing decides.
        QTest::newRow("two padded: the first stored") << QStringList{"05A5A0004", "005A5A0004"} << "5A5A0004"
                                                      << "05A5A0004";
        // B0 occurs inside the table's AB01 and AB02, neither of which may be found.
        QTest::newRow("substring") << QStringList{"005A5A0004"} << "B0"
                                   << "";
        // B01 ends the stored AB01, but what is left over in front is an A and not a zero, so it
        // is no padding.
        QTest::newRow("end of a serial") << QStringList() << "B01"
                                         << "";
        QTest::newRow("percent is no wildcard") << QStringList() << "%"
                                                << "";
        QTest::newRow("percent and underscore match themselves") << QStringList() << "ab%_03"
                                                                 << "AB%_03";
        // As a LIKE pattern this would match AB%_03: the underscore would take the percent sign,
        // and the percent sign the underscore.
        QTest::newRow("underscore is no wildcard") << QStringList() << "AB_%03"
                                                   << "";
        QTest::newRow("end of a serial, percent and underscore") << QStringList() << "%_03"
                                                                 << "";
        QTest::newRow("token") << QStringList() << "70C0"
                               << "70C0";
        // The certificate is on the token, written with an empty cpf; without an identifier for
        // its holder it stays out of the catalogue.
        QTest::newRow("token certificate without CPF is not listed") << QStringList() << "70C1"
                                                                     << "";
        QTest::newRow("nowhere") << QStringList() << "FFFF"
                                 << "";
    }

    void findBySerial()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, serial);
        QFETCH(QString, found);
        for (const QString &row : stored) {
            // The identifier 66666666666 belongs to no other record. Each row is noted right after
            // its insert, so cleanup() removes it even if a later check ends the case early.
            QVERIFY(CertificateDAO::insert(tableRecord(row, "66666666666", "HSM", 30)));
            m_caseRows << row;
        }
        QCOMPARE(CertificateDAO::findBySerial(serial).serial, found);
    }

    // The store has a valid 5E01 of its own, so the type HSM proves that the connected certificate
    // is looked at first. An empty serial finds nothing, even with a certificate connected.
    void connectedFirstAndEmptySerial()
    {
        CertificateDAO cloud = tableRecord("5E01", "44444444444", "HSM", 1);
        CertificateDAO::setConnectionCertificate(cloud);
        QCOMPARE(CertificateDAO::findBySerial("5E01").type, QString("HSM"));
        QCOMPARE(CertificateDAO::findBySerial("").serial, QString());
    }

    // The message about an ATR without library is written once for it.
    void unknownAtrMessageOnce()
    {
        // From here on the known card is gone, and with it 70C0.
        m_rig.removeCards();
        QVERIFY(m_rig.insertCard(kUnknownAtr, 0));
        QCOMPARE(PcscRig::waitForAtrs({kUnknownAtr}), QStringList{kUnknownAtr});
        capturedLines.clear();
        QCOMPARE(serials(CertificateDAO::loadTokenCertificates()), QStringList());
        QCOMPARE(capturedLines.filter("no libraries found - ATR: ").size(), 1);
        QVERIFY(capturedLines.filter("no libraries found - ATR: ").first().contains(kUnknownAtr));
        // The same card is read again in the same process, and this time no line may be added.
        capturedLines.clear();
        CertificateDAO::loadTokenCertificates();
        QCOMPARE(capturedLines.filter("no libraries found - ATR: ").size(), 0);
    }

    // Without the daemon the token part fails, but findAll() still delivers table and store: the
    // list is that of the first data row less 70C0. The failure is logged once for the call.
    void noCardNoReaderService()
    {
        m_rig.stopDaemon();
        capturedLines.clear();
        const QVector<CertificateDAO> records = CertificateDAO::findAll();
        QCOMPARE(serials(records), (QStringList{"AB01", "AB02", "AB%_03", "5E01", "5E02"}));
        QVERIFY(capturedLines.filter("P11Erro in initialize: ").size() == 1);
    }
};

// Qt's SQL drivers need an application object, so it is made before the test and outlives it. The
// exit code is the number of failed cases, 0 when all pass.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    CatalogueTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_catalogue.moc"
