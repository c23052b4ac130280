// The certificate list model over a real table, the platform store and the
// connected certificate (no token reader: PC/SC is unreachable here).
#include "testhome.h"
#include "app/apphooks.h"
#include "certmaker.h"
#include "popuphelper.h"

#include "core/config.h"
#include "core/logging.h"
#include "dao/certificatedao.h"
#include "dao/database.h"
#include "dao/socertificatedao.h"
#include "models/certificadomodel.h"
#include "ui/desktoputils.h"

#include "certstore.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace certmaker;

namespace {

// Runs CertificadoModel against three sources: rows of the certificate table, certificates in the
// platform store, and the connected certificate held by CertificateDAO. init() empties the three
// and removes the component list before each test; cleanup() then requires that no warning window
// is open. A test builds its data with stored(), storeListed() or tableRow(), loads the model and
// compares the serials in row order, often with a QAbstractItemModelTester checking that the
// signals agree with the rows. The last tests feed the expiring-warning queue of a DesktopUtils
// subclass and play the closing of its windows.
std::vector<unsigned char> toBytes(const QByteArray &data)
{
    return std::vector<unsigned char>(data.begin(), data.end());
}

// Reads the table with plain SQL and not through the model, so a deletion is checked apart from
// the code that made it.
QStringList tableSerials()
{
    QStringList serials;
    QSqlQuery query(QStringLiteral("SELECT serial FROM certificate ORDER BY id"));
    while (query.next())
        serials << query.value(0).toString();
    return serials;
}

// Opens the store anew at each call, so the count includes what the model changed through a handle
// of its own.
size_t storeCount()
{
    return platform::CertStore::openCurrentUser()->certificates().size();
}

// Keeps row order and duplicates, so one list comparison checks both.
QStringList modelSerials(const CertificadoModel &model)
{
    QStringList serials;
    for (int row = 0; row < model.rowCount(); ++row)
        serials << model.get(row).value("serial").toString();
    return serials;
}

// Records the expiring warnings instead of opening their window.
class RecordingUtils : public DesktopUtils
{
public:
    // Message first, serial second, in the order in which the windows would have opened.
    QList<QPair<QString, QString>> shown;
    // Returns at once with nothing to close, so a test plays the user's answer by calling
    // expiringWarningClosed().
    void showExpiringWarning(QString message, QString serial) override { shown.append({message, serial}); }
};

} // namespace

// The helpers come first and the tests follow as private slots. The store's directory is temporary
// and is removed with this object.
class CertificadoModelTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_root;
    QSqlDatabase m_handle;
    // One key serves all the certificates, as RSA generation is slow; they are told apart by
    // serial.
    PkeyPtr m_key = makeRsaKey();

    // A row of the table; cloud rows hold the base64 DER of a real certificate.
    CertificateDAO tableRow(const QString &serial, const QString &type, int daysLeft = 100,
                            const QString &psc = QString())
    {
        // Only builds the record. stored() also inserts it, while the tests of the connected
        // certificate use it without a table row.
        CertificateDAO record;
        record.serial = serial;
        record.common_name = QStringLiteral("Titular ") + serial;
        record.identifier = QStringLiteral("12345678901");
        record.subject = QStringLiteral("CN=") + serial;
        record.issuer = QStringLiteral("AC TESTE");
        record.type = type;
        // && binds tighter than ?:, so the default provider goes to "HSM" rows without one; an
        // "A1" row keeps its empty psc.
        record.psc = psc.isEmpty() && type == QLatin1String("HSM") ? QStringLiteral("BIRDID") : psc;
        // daysLeft may be negative: -1 gives a record that ended yesterday. Only the record
        // follows it, as the certificate built below keeps the dates of its profile.
        record.validity = QDateTime::currentDateTimeUtc().addDays(daysLeft);
        CertificateSpec profile = icpCertificate(record.common_name.toUpper(), record.identifier);
        // Record and certificate share the serial, which is what links a cloud row to its copy in
        // the store.
        profile.serialHex = serial.toLatin1();
        X509Ptr cert = makeCertificate(m_key.get(), profile);
        record.certificate = QString::fromLatin1(certificateDer(cert.get()).toBase64());
        return record;
    }

    CertificateDAO stored(const QString &serial, const QString &type, int daysLeft = 100,
                          const QString &psc = QString())
    {
        const CertificateDAO record = tableRow(serial, type, daysLeft, psc);
        // qFatal ends the whole run. QVERIFY is no use here, because it returns without a value
        // and this function has to return a record.
        if (!CertificateDAO::insert(record))
            qFatal("insert failed");
        return record;
    }

    // A certificate of the user's store with its key, listed by the catalogue.
    void storeListed(const QByteArray &serialHex, const char *policy, int daysLeft)
    {
        // The holder's number differs from the one in tableRow(), so a search by identifier can
        // tell store certificates from table rows.
        CertificateSpec profile = icpCertificate("LOJA " + serialHex, "98765432100");
        profile.serialHex = serialHex;
        // The policy settles the type under which the model lists the certificate, A1 or A3.
        profile.policies = QStringList{QString::fromLatin1(policy) + QStringLiteral(".1")};
        // The start lies 400 days back, so that even with daysLeft at -1 the period ends after it
        // begins.
        profile.notBefore = QDateTime::currentDateTimeUtc().addDays(-400);
        profile.notAfter = QDateTime::currentDateTimeUtc().addDays(daysLeft);
        X509Ptr cert = makeCertificate(m_key.get(), profile);
        QVERIFY(platform::CertStore::openCurrentUser()->importPkcs12(
            toBytes(makePkcs12(m_key.get(), cert.get(), "senha")), "senha"));
    }

    void writeComponents(const QByteArray &content)
    {
        // The file is closed when it goes out of scope, so the content is on disk before the
        // caller loads a model.
        QFile file(homeDir() + "/components.xml");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        // The store lies below this root, so the variable is set before anything opens the store.
        qputenv("OSMIRANDEL_PLATFORM_ROOT", QFile::encodeName(m_root.path()));
        QVERIFY(TestHome::open(m_handle));
    }

    void init()
    {
        QSqlQuery(QStringLiteral("DELETE FROM certificate"));
        QDir(m_root.path() + "/user/store").removeRecursively();
        QFile::remove(homeDir() + "/components.xml");
        // The connected certificate is held apart from the table and the store, so emptying those
        // does not forget it.
        CertificateDAO::clearConnectionCertificate();
    }

    void cleanup()
    {
        // No data-access failure may have reached the user.
        PopupHelper::settle();
        QCOMPARE(PopupHelper::openPopups(QStringLiteral("Warning.qml")).size(), 0);
    }

    void rolesAndOutOfRangeRows()
    {
        CertificadoModel model;
        // 0 is the value of Qt::DisplayRole and 256 that of Qt::UserRole, from which the other
        // roles count up without a gap.
        const QHash<int, QByteArray> expected{
            {0, "name"},       {256, "identifier"}, {257, "issuer"}, {258, "type"},       {259, "serial"},
            {260, "validity"}, {261, "valid"},      {262, "psc"},    {263, "connection"}, {264, "statusDescription"}};
        QCOMPARE(model.roleNames(), expected);
        model.append("01", "Ana", "111", "A1", "AC", "01/01/2030 10:00:00", true);
        QCOMPARE(model.data(model.index(0), 0).toString(), QString("Ana"));
        // 265 is the first number past the last role, 264.
        QVERIFY(!model.data(model.index(0), 265).isValid());
        // With one row in the model, -1 and 1 are the indexes just outside. get() still returns a
        // map, with the ten roles less psc and connection, so 8 keys, and default values.
        for (int row : {-1, 1}) {
            const QVariantMap map = model.get(row);
            QCOMPARE(map.keys().size(), 8);
            QVERIFY(!map.contains("psc") && !map.contains("connection"));
            QCOMPARE(map.value("name").toString(), QString());
            QCOMPARE(map.value("serial").toString(), QString());
            QCOMPARE(map.value("valid").toBool(), false);
        }
        QCOMPARE(model.onClicked(0, true), 0);
    }

    // Usable certificates first, the A3 copy of an A1 once, unknown providers
    // and status texts unusable.
    void fullLoadOrderAndValidity()
    {
        stored("0A0A", "A1");
        stored("0D0D", "A1", -1);
        stored("0E0E", "HSM");
        stored("0F0F", "HSM", 100, "NAOEXISTE");
        // Imported before 0B0B but expected after it, so the expected order cannot come from the
        // order of import.
        storeListed("0C0C", kPolicyA1, -1);
        // The same serial is in the table as an A1. A full load lists it once, as the table has
        // it.
        storeListed("0A0A", kPolicyA3, 100);
        storeListed("0B0B", kPolicyA3, 100);

        CertificadoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.loadAll();
        // Table rows keep their id order, the expired 0D0D included. The store's certificates
        // follow, the valid 0B0B ahead of the expired 0C0C.
        QCOMPARE(modelSerials(model), QStringList({"0A0A", "0D0D", "0E0E", "0F0F", "0B0B", "0C0C"}));
        // The false at row 3 is 0F0F: it is within its dates, but its provider is unknown.
        const QList<bool> valid{true, false, true, false, true, false};
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.get(row).value("valid").toBool(), valid.at(row));
        QCOMPARE(model.get(0).value("type").toString(), QString("A1"));
        QCOMPARE(model.get(4).value("type").toString(), QString("A3"));
        QCOMPARE(model.get(5).value("statusDescription").toString(), QString("Expirado"));
        QCOMPARE(model.data(model.index(3), CertificadoModel::PscRole).toString(), QString("NAOEXISTE"));
        // The role holds text, so parsing it back checks the format.
        QVERIFY(QDateTime::fromString(model.get(0).value("validity").toString(), "dd/MM/yyyy hh:mm:ss").isValid());
        QCOMPARE(model.firstSerial(), QString("0A0A"));

        // This load leaves out by type and not by date: 0B0B, an A3 of the store, goes, while
        // 0C0C, an expired A1, stays.
        model.loadA1AndHSM();
        QCOMPARE(modelSerials(model), QStringList({"0A0A", "0D0D", "0E0E", "0F0F", "0C0C"}));
        // The plain valid list keeps the store's A3 copy: only full loads merge it.
        model.loadValid();
        QStringList valids = modelSerials(model);
        // Sorted because the order is not under test here. 0F0F is in the list although its valid
        // role was false above, so this load does not look at the provider.
        valids.sort();
        QCOMPARE(valids, QStringList({"0A0A", "0A0A", "0B0B", "0E0E", "0F0F"}));
        // Added to what is listed: the holder's valid table rows.
        model.loadValidByIdentifier("12345678901");
        // Five rows were listed. The holder's table rows within their dates are 0A0A, 0E0E and
        // 0F0F, and 5 + 3 = 8; the store's certificates carry another identifier.
        QCOMPARE(model.count(), 8);
    }

    void setReportsItsRoles_data()
    {
        QTest::addColumn<QString>("psc");
        QTest::addColumn<QVector<int>>("roles");
        // The later comparison is ordered, so set() has to report its roles in just this sequence,
        // with the identifier before the name.
        const QVector<int> seven{256, 0, 257, 258, 259, 260, 261};
        QTest::newRow("plain row") << QString() << seven;
        // set() takes no provider, so a cloud row ends up with an empty one, and role 262 has to
        // be reported as changed too.
        QTest::newRow("cloud row loses its provider") << "BIRDID" << (QVector<int>(seven) << 262);
    }

    void setReportsItsRoles()
    {
        QFETCH(QString, psc);
        QFETCH(QVector<int>, roles);
        CertificadoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.appendCertificate(tableRow("01", psc.isEmpty() ? "A1" : "HSM", 10, psc));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.set(0, "02", "Bia", "222", "A3", "AC2", "02/02/2031 11:00:00", false);
        // Row 5 does not exist, so this call must neither change anything nor emit, which leaves
        // the one signal counted below.
        model.set(5, "03", "x", "x", "x", "x", "x", true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), roles);
        QCOMPARE(model.get(0).value("serial").toString(), QString("02"));
        QCOMPARE(model.data(model.index(0), CertificadoModel::PscRole).toString(), QString());
    }

    // The periodic reload reports each change as row signals, never as a
    // layout change, and an unchanged catalogue emits nothing.
    void reloadUnderTester()
    {
        stored("01", "A1");
        stored("02", "A1");
        stored("03", "HSM");
        CertificadoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.loadAll();
        QCOMPARE(modelSerials(model), QStringList({"01", "02", "03"}));
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // The slot is called directly, so the test does not wait for the timer.
        model.tokenVerificationSlot();
        QCOMPARE(layout.size() + inserted.size() + removed.size() + changed.size(), 0);

        QSqlQuery(QStringLiteral("DELETE FROM certificate WHERE serial = '02'"));
        QSqlQuery(QStringLiteral("UPDATE certificate SET common_name = 'Outro' WHERE serial = '03'"));
        stored("04", "A1");
        CertificateDAO connected = tableRow("05", "HSM");
        connected.certificateConnection = true;
        CertificateDAO::setConnectionCertificate(connected);
        model.tokenVerificationSlot();
        QCOMPARE(modelSerials(model), QStringList({"01", "03", "04", "05"}));
        QCOMPARE(layout.size(), 0);
        // From 01, 02, 03 to 01, 03, 04, 05: losing 02 is one removal, 04 and 05 are two
        // insertions, and the new name of 03 is one dataChanged.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(changed.size(), 1);
        // The signal names just the role that differs, so a view need not redraw the rest of the
        // row.
        QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{CertificadoModel::NameRole});
        QCOMPARE(model.get(1).value("name").toString(), QString("Outro"));
        QCOMPARE(model.data(model.index(3), CertificadoModel::CertificateConnection).toBool(), true);
        QCOMPARE(model.connectionCertificateExists(), false);

        // A row that changes place is moved, not removed and inserted again.
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        // Table rows are listed by id, so 1000 sends 01 behind 03 and 04. The connected 05 still
        // comes last, as it is added after the table.
        QSqlQuery(QStringLiteral("UPDATE certificate SET id = 1000 WHERE serial = '01'"));
        model.tokenVerificationSlot();
        QCOMPARE(modelSerials(model), QStringList({"03", "04", "01", "05"}));
        QVERIFY(moved.size() > 0);
        // These spies count from their creation, so 1 and 2 are the totals of the earlier reload
        // and the move added nothing to them.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(layout.size(), 0);
    }

    void fullLoadKeepsTheTimerGoing()
    {
        CertificadoModel model;
        QVERIFY(!model.timerActive());
        // loadA1AndHSM() leaves the timer stopped; of the two loads tried here, loadAll() is the
        // one that starts it.
        model.loadA1AndHSM();
        QVERIFY(!model.timerActive());
        model.loadAll();
        QVERIFY(model.timerActive());
        QCOMPARE(model.findChild<QTimer *>()->interval(), 3000);
        model.stopTimer();
        QVERIFY(!model.timerActive());
        model.startTimer();
        QVERIFY(model.timerActive());
        // A real tick reloads: a new row appears without a call.
        stored("07", "A1");
        // Changing the interval of a running timer takes effect at once, so the tick comes after
        // 10 ms and not after 3 seconds. QTRY_COMPARE then runs the event loop until the row
        // appears or its time is up.
        model.findChild<QTimer *>()->setInterval(10);
        QTRY_COMPARE(model.count(), 1);
    }

    // deleteAll over table, store and cloud rows: only table rows are deleted,
    // and cloud certificates' store copies only with the provider component.
    void deleteAllOnAMixedList_data()
    {
        QTest::addColumn<QByteArray>("components");
        QTest::addColumn<bool>("copiesRemoved");
        // With empty content no file is written at all. A missing list counts as if the provider
        // were installed, so the copies go.
        QTest::newRow("no component list") << QByteArray() << true;
        QTest::newRow("provider installed")
            << QByteArray("<Packages><Package><Name>" OSM_CSP_COMPONENT_ID "</Name></Package></Packages>") << true;
        QTest::newRow("provider absent") << QByteArray("<Packages><Package><Name>other</Name></Package></Packages>")
                                         << false;
    }

    void deleteAllOnAMixedList()
    {
        QFETCH(QByteArray, components);
        QFETCH(bool, copiesRemoved);
        if (!components.isEmpty())
            writeComponents(components);
        stored("01", "A1");
        const CertificateDAO cloud = stored("02", "HSM");
        QVERIFY(importStoreCertificate(cloud.certificate, cloud.serial));
        storeListed("0B0B", kPolicyA1, 100);
        QCOMPARE(storeCount(), size_t(2));

        CertificadoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.loadAll();
        // Table and store hold four entries, but the store copy of 02 shares its serial with the
        // table row and is not listed again, which leaves three.
        QCOMPARE(model.count(), 3);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        model.deleteAll();
        QCOMPARE(model.count(), 0);
        // The rows leave one at a time, each with its own signal, and not as one range.
        QCOMPARE(removed.size(), 3);
        QCOMPARE(tableSerials(), QStringList());
        // 0B0B belongs to the store and stays in any case: 1 is left when the copy of 02 goes, 2
        // when it is kept.
        QCOMPARE(storeCount(), size_t(copiesRemoved ? 1 : 2));
        model.loadAll();
        // Holds for the absent provider as well: the copy of 02 is still in the store then, but it
        // is not listed once its table row is gone.
        QCOMPARE(modelSerials(model), QStringList({"0B0B"}));
    }

    void removeOneRow()
    {
        stored("01", "A1");
        const CertificateDAO cloud = stored("02", "HSM");
        QVERIFY(importStoreCertificate(cloud.certificate, cloud.serial));
        stored("03", "A1");
        CertificadoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.loadAll();
        // 3 and -1 lie just outside the three rows and have to be ignored.
        model.remove(3);
        model.remove(-1);
        QCOMPARE(model.count(), 3);
        // Row 1 is the cloud certificate, so three things go: the list row, the table row and the
        // store copy.
        model.remove(1);
        QCOMPARE(modelSerials(model), QStringList({"01", "03"}));
        QCOMPARE(tableSerials(), QStringList({"01", "03"}));
        QCOMPARE(storeCount(), size_t(0));
        // A serial that is not listed changes nothing.
        model.removeBySerial("nenhum");
        model.removeBySerial("03");
        QCOMPARE(tableSerials(), QStringList({"01"}));
        // takeItem drops the row only, with its removal announced.
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        model.takeItem(0);
        QCOMPARE(model.count(), 0);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(tableSerials(), QStringList({"01"}));
    }

    void removeAllLeavesTheTable()
    {
        stored("01", "A1");
        CertificadoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.loadAll();
        model.removeAll();
        // The second call meets an empty list and must not announce a removal, as there is no
        // valid range of rows to name.
        model.removeAll();
        QCOMPARE(model.count(), 0);
        QCOMPARE(tableSerials(), QStringList({"01"}));
    }

    void droppingTheConnectedCertificate()
    {
        // Not inserted into the table: the row the model lists comes from
        // setConnectionCertificate() alone.
        CertificateDAO connected = tableRow("09", "HSM");
        connected.certificateConnection = true;
        QVERIFY(importStoreCertificate(connected.certificate, connected.serial));
        CertificateDAO::setConnectionCertificate(connected);
        // Started by hand, so that the later check can see it stopped.
        Config::instance()->startConnectionTimer();
        CertificadoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.connectionCertificateExists(), false);
        model.loadAll();
        QCOMPARE(modelSerials(model), QStringList({"09"}));

        model.removeConnectionCertificate();
        // The store copy and the timer go at once, but the row stays listed until the next load.
        QCOMPARE(modelSerials(model), QStringList({"09"}));
        // The answer was false while the certificate was connected and turns true with
        // removeConnectionCertificate(), so it must not be read as "a connected certificate is
        // listed".
        QCOMPARE(model.connectionCertificateExists(), true);
        QVERIFY(!Config::instance()->connectionTimer()->isActive());
        QCOMPARE(storeCount(), size_t(0));
        model.loadAll();
        QCOMPARE(model.count(), 0);
    }

    // Config's expiry goes through a model: the store copy goes as well.
    void expiryOfTheConnectionTime()
    {
        CertificateDAO connected = tableRow("0A", "HSM");
        connected.certificateConnection = true;
        QVERIFY(importStoreCertificate(connected.certificate, connected.serial));
        CertificateDAO::setConnectionCertificate(connected);
        Config::instance()->startConnectionTimer();
        // Called directly in place of waiting for the connection time to run out.
        Config::instance()->connectionVerificationSlot();
        // With nothing connected, the getter gives a record whose certificate is empty, and that
        // is how a caller tells.
        QVERIFY(CertificateDAO::getConnectionCertificate().certificate.isEmpty());
        QVERIFY(!Config::instance()->connectionTimer()->isActive());
        QCOMPARE(storeCount(), size_t(0));
    }

    void resetMasterPasswordDeletesTheListed()
    {
        Config::setValue("password_checker", "verificador");
        stored("01", "A1");
        const CertificateDAO cloud = stored("02", "HSM");
        QVERIFY(importStoreCertificate(cloud.certificate, cloud.serial));
        storeListed("0B0B", kPolicyA1, 100);
        // No model is made in this test, so the reset has to find and delete the certificates by
        // itself.
        Utils::instance()->resetMasterPassword();
        QCOMPARE(Config::value("password_checker").toString(), QString());
        QCOMPARE(tableSerials(), QStringList());
        // The store's own certificate stays; the cloud copy is gone.
        QCOMPARE(storeCount(), size_t(1));
        QCOMPARE(SOCertificateDAO().findAll().size(), 1);
    }

    void expiringWarningText_data()
    {
        QTest::addColumn<int>("days");
        // The three wordings: day 0, one day in the singular, and more days in the plural.
        QTest::addColumn<QString>("ending");
        QTest::newRow("today") << 0 << "hoje.";
        QTest::newRow("tomorrow") << 1 << "em 1 dia.";
        QTest::newRow("later") << 12 << "em 12 dias.";
    }

    void expiringWarningText()
    {
        QFETCH(int, days);
        QFETCH(QString, ending);
        RecordingUtils bridge;
        // The text drops the milliseconds and is read a moment later, so slightly less than 12
        // full days remain in the last row. Whole 24-hour spans would give 11, while the calendar
        // days give the expected 12.
        const QString validity = QDateTime::currentDateTime().addDays(days).toString("dd/MM/yyyy hh:mm:ss");
        bridge.expiringWarningQueue().append("0101", "João", "1", "A1", "AC", validity, true);
        bridge.showNextExpiringWarning();
        QCOMPARE(bridge.shown.size(), 1);
        QCOMPARE(bridge.shown.at(0).first, QString("O certificado A1 de João expirará ") + ending);
        QCOMPARE(bridge.shown.at(0).second, QString("0101"));
        // An entry leaves the queue when its window is shown, not when it is closed.
        QCOMPARE(bridge.expiringWarningQueue().count(), 0);
    }

    // One window at a time; "don't warn again" switches the warning off.
    void expiringWarningChain()
    {
        stored("01", "A1");
        stored("02", "A1");
        RecordingUtils bridge;
        QAbstractItemModelTester tester(&bridge.expiringWarningQueue(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Both certificates have 100 days left and are queued all the same, so this load does not
        // select by how near the expiry is.
        bridge.expiringWarningQueue().loadA1AndHSM();
        bridge.showNextExpiringWarning();
        QCOMPARE(bridge.shown.size(), 1);
        // Closing a window opens the next one. The flag true stores warnexpiring as false for 01,
        // while false leaves 02 as it was, which the query at the end reads back.
        bridge.expiringWarningClosed("01", true);
        QCOMPARE(bridge.shown.size(), 2);
        QCOMPARE(bridge.shown.at(1).second, QString("02"));
        bridge.expiringWarningClosed("02", false);
        // The queue was empty after 02, so closing that window opens nothing more.
        QCOMPARE(bridge.shown.size(), 2);
        QSqlQuery query("SELECT serial, warnexpiring FROM certificate ORDER BY id");
        QVERIFY(query.next());
        QCOMPARE(query.value(1).toBool(), false);
        QVERIFY(query.next());
        QCOMPARE(query.value(1).toBool(), true);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Installed before the first test, because cleanup() looks for open popups after each one.
    installPopupBridge();
    installApplicationHooks();
    CertificadoModelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_certificadomodel.moc"
