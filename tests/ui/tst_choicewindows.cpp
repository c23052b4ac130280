/*
 * Opens the choice and warning popups through the process-wide bridge, answers them as a person
 * would and checks what comes back. A test asks the bridge for a window, finds it by its QML file
 * name, then presses a button, clicks a row or closes the title bar. The choice windows report to
 * a recorder object, whose text log shows slot, arguments and order in one comparison. The expiry
 * tests look instead at the warning texts and at the certificate table. That table lives in a
 * database under a temporary home, which has to be open before the first query.
 */
#include "app/apphooks.h"
#include "popuphelper.h"

#include "core/utils.h"
#include "dao/database.h"
#include "models/certificadomodel.h"
#include "ui/desktoputils.h"

#include <QApplication>
#include <QDateTime>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Stands where the signature controller and the import flow receive what
// the choice windows answer.
class FlowStandIn : public QObject
{
    Q_OBJECT
public:
    // One entry per call, in order of arrival, with the arguments after the slot name. Booleans
    // come out as 1 or 0, so importHsmCertificate("BirdID", true, false) is logged as
    // "importHsmCertificate BirdID 1 0".
    QStringList calls;
public slots:
    void startLocalSignatureFlow(QString serial) { calls << "startLocalSignatureFlow " + serial; }
    void importA1Certificate(QString file, bool connection)
    {
        calls << QString("importA1Certificate %1 %2").arg(file).arg(connection);
    }
    // The default argument makes moc register a two-argument form as well, so a sender may leave
    // out the last value; it is then logged as 0.
    void importHsmCertificate(QString psc, bool connection, bool saveTokenForSign = false)
    {
        calls << QString("importHsmCertificate %1 %2 %3").arg(psc).arg(connection).arg(saveTokenForSign);
    }
    void openChooseHSMConnection() { calls << "openChooseHSMConnection"; }
};

using namespace PopupHelper;

// The certificate-choice, certificate-type, provider and expiring-warning
// windows opened through the real bridge and answered as a person would.
class ChoiceWindowsTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    // Handed to Database in initTestCase. The queries in this class name no connection, so they
    // run on Qt's default one.
    QSqlDatabase m_handle;

    DesktopUtils *bridge() { return DesktopUtils::instance(); }

    // Presses a button of the window, or closes it by its title bar.
    static void answer(QQuickView *view, const QString &button)
    {
        // An empty button name stands for the title bar. QVERIFY leaves only this helper, so after
        // a failed click the test that called it goes on with its own checks.
        if (button.isEmpty())
            closeByTitleBar(view);
        else
            QVERIFY(click(view, button));
        // The callers compare the recorded calls right after this returns, so queued work has to
        // be given its turn here.
        settle();
    }

    // Reads the stored flag straight from the table. A failed query or an unknown serial gives -1,
    // which cannot be mistaken for 0 (switched off) or 1 (still warned).
    static int warnExpiring(const QString &serial)
    {
        QSqlQuery query;
        query.prepare("SELECT warnexpiring FROM certificate WHERE serial = ?");
        query.addBindValue(serial);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before the database is opened, so that code reading the variable while opening finds
        // the temporary directory. encodeName turns the path into the byte form the file system
        // uses.
        qputenv("SIGNER_ZEP_HOME", QFile::encodeName(m_home.path()));
        Database(m_handle).openDatabase();
    }

    // Qt Test runs this after every data row, so a window left over from a row that stopped
    // halfway does not meet the next row's lookup by file name.
    void cleanup() { deleteAll(); }

    void certificateChoice_data()
    {
        QTest::addColumn<int>("row"); // -1: a button or the title bar instead
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("first row") << 0 << QString() << QStringList{"startLocalSignatureFlow 0A1B"};
        QTest::newRow("last row") << 2 << QString() << QStringList{"startLocalSignatureFlow 0E3F"};
        QTest::newRow("cancel") << -1 << "cancelButton" << QStringList();
        QTest::newRow("title bar") << -1 << QString() << QStringList();
    }

    void certificateChoice()
    {
        QFETCH(int, row);
        QFETCH(QString, button);
        QFETCH(QStringList, calls);
        CertificadoModel offered;
        // Stopped before the rows go in, so that no timed work of the model runs between the
        // appends and the click.
        offered.stopTimer();
        // The three rows share name and identifier and differ in serial, so the serial in the
        // recorded call tells which row was clicked: row 2 must give 0E3F.
        offered.append("0A1B", "ANA SOUZA:11111111111", "11111111111", "A1", "AC Teste", "01/02/2031 10:00:00", true);
        offered.append("0C2D", "ANA SOUZA:11111111111", "11111111111", "A3", "AC Teste", "01/02/2030 10:00:00", true);
        offered.append("0E3F", "ANA SOUZA:11111111111", "11111111111", "HSM", "AC Nuvem", "01/02/2029 10:00:00", true);
        FlowStandIn controller;
        // The slot travels as text and is matched by its signature when the program runs. The
        // model and the receiver live on this stack, so the window has to be answered before the
        // function ends.
        bridge()->showChooseCert(&controller, SLOT(startLocalSignatureFlow(QString)), "Assinatura Local", &offered);
        QQuickView *view = waitForPopup("ChooseCert.qml");
        QVERIFY(view);
        QCOMPARE(text(view, "titleText"), QString("Assinatura Local"));
        // Becomes null when the view is destroyed. The last check relies on it to tell a destroyed
        // window from one that is merely hidden.
        QPointer<QQuickView> guard(view);
        if (row >= 0) {
            QVERIFY(QTest::qWaitForWindowExposed(view));
            QObject *delegate = nullptr;
            // Rows appear only once the list is laid out, so the lookup is repeated until the row
            // exists at its full height of 55; a click on an unsized item could miss. The
            // assignment inside the condition keeps the pointer for the click.
            QTRY_VERIFY((delegate = find(view, "certificateRow" + QString::number(row)))
                        && delegate->property("height").toInt() == 55);
            QVERIFY(mouseClick(view, delegate));
            settle();
        } else {
            answer(view, button);
        }
        QCOMPARE(controller.calls, calls);
        QVERIFY(guard.isNull());
    }

    void certificateTypeWindow_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("calls");
        // Whether the file dialog must be showing once the window has been answered.
        QTest::addColumn<bool>("fileDialog");
        QTest::newRow("nothing chosen") << ""
                                        << "acceptButton" << QStringList() << false;
        QTest::newRow("cloud") << "cloudOption"
                               << "acceptButton" << QStringList{"openChooseHSMConnection"} << false;
        QTest::newRow("file") << "fileOption"
                              << "acceptButton" << QStringList() << true;
        QTest::newRow("cloud, then cancel") << "cloudOption"
                                            << "rejectButton" << QStringList() << false;
        // An option is chosen first, so the empty call list shows that closing discards a choice,
        // not that there was none to send.
        QTest::newRow("title bar") << "cloudOption"
                                   << "" << QStringList() << false;
    }

    void certificateTypeWindow()
    {
        QFETCH(QString, option);
        QFETCH(QString, button);
        QFETCH(QStringList, calls);
        QFETCH(bool, fileDialog);
        FlowStandIn flow;
        bridge()->showChooseCertType(&flow);
        QQuickView *view = waitForPopup("ChooseCertTypeDesktop.qml");
        QVERIFY(view);
        QCOMPARE(text(view, "titleText"), QString("Conexão"));
        QVERIFY(!isVisible(view, "tokenOption"));
        if (!option.isEmpty())
            QVERIFY(find(view, option)->setProperty("checked", true));
        answer(view, button);
        // Hidden, but not destroyed as the certificate choice is: the file dialog is looked up
        // inside this window below, and its root object still has to pass on the picked file.
        QVERIFY(!view->isVisible());
        QCOMPARE(flow.calls, calls);
        QObject *dialog = find(view, "fileDialog");
        QCOMPARE(dialog->property("visible").toBool(), fileDialog);
        if (!fileDialog)
            return;
        // The file the person picks goes to the import as a connection.
        QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
        QVERIFY(QMetaObject::invokeMethod(view->rootObject(), "fileSelected",
                                          Q_ARG(QString, "file:///home/ana/certificado.pfx")));
        QCOMPARE(flow.calls, QStringList{"importA1Certificate file:///home/ana/certificado.pfx 1"});
    }

    void providerWindow_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("calls");
        // The final "1 0" means that the provider is asked for as a connection and that
        // saveTokenForSign is off.
        QTest::newRow("first provider") << 0 << "acceptButton" << QStringList{"importHsmCertificate BirdID 1 0"};
        QTest::newRow("VIDaaS") << 3 << "acceptButton" << QStringList{"importHsmCertificate VIDaaS 1 0"};
        QTest::newRow("cancel") << 3 << "rejectButton" << QStringList();
        QTest::newRow("title bar") << 3 << "" << QStringList();
    }

    void providerWindow()
    {
        QFETCH(int, index);
        QFETCH(QString, button);
        QFETCH(QStringList, calls);
        FlowStandIn flow;
        bridge()->showChooseHSM(&flow);
        QQuickView *view = waitForPopup("ChooseHSMDesktop.qml");
        QVERIFY(view);
        QVERIFY(find(view, "providerCombo")->setProperty("currentIndex", index));
        answer(view, button);
        QVERIFY(!view->isVisible());
        QCOMPARE(flow.calls, calls);
    }

    // At start, the table's certificates that end within 30 days and whose
    // warning is on are told, soonest first; an ended one, a later one and
    // one whose warning was switched off are not. A warning switched off is
    // not told at the next start.
    void expiringCertificatesAtStart()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(120);
        // The ten-day row stands before the two-day row, so the order of the windows shows sorting
        // by validity rather than by insertion. The last three rows each miss one condition: too
        // far off, warning switched off, already ended.
        const struct
        {
            const char *serial, *name;
            QDateTime validity;
            int warn;
        } rows[] = {{"1A10", "DEZ DIAS", now.addDays(10), 1},
                    {"1A02", "DOIS DIAS", now.addDays(2), 1},
                    {"1A60", "SESSENTA DIAS", now.addDays(60), 1},
                    {"1A05", "SEM AVISO", now.addDays(5), 0},
                    {"1A00", "VENCIDO", now.addDays(-1), 1}};
        for (const auto &row : rows) {
            QSqlQuery insert;
            insert.prepare("INSERT INTO certificate (serial, certificate, identifier, common_name, validity, subject,"
                           " type, issuer, token_serial, token_driver, psc, warnexpiring)"
                           " VALUES (?, '', '', ?, ?, '', 'A1', '', '', '', '', ?)");
            insert.addBindValue(row.serial);
            insert.addBindValue(row.name);
            // The Z is written as a plain letter and converts nothing, so the value itself must
            // already be in UTC.
            insert.addBindValue(row.validity.toString("yyyy-MM-ddTHH:mm:ssZ"));
            insert.addBindValue(row.warn);
            QVERIFY(insert.exec());
        }

        // Counted in calendar days, as the window counts them.
        const auto told = [](const QString &name, const QDateTime &validity) {
            // daysTo counts changes of date, not spans of 24 hours: from 23:00 on the 1st to 01:00
            // on the 3rd it gives 2. Both sides have to be in local time, or the dates could
            // differ by one.
            return QString("O certificado A1 de %1 expirará em %2 dias.")
                .arg(name)
                .arg(QDateTime::currentDateTime().daysTo(validity.toLocalTime()));
        };
        warnOfExpiringCertificates();
        QQuickView *first = waitForPopup("ExpiringWarning.qml");
        QVERIFY(first);
        QCOMPARE(text(first, "bodyText"), told("DOIS DIAS", rows[1].validity));
        QVERIFY(find(first, "neverAgainCheck")->setProperty("checked", true));
        answer(first, "acceptButton");
        // The next window may open only after the event loop has run, hence the retry. A count of
        // one also shows that the answered window has gone.
        QTRY_COMPARE(openPopups("ExpiringWarning.qml").size(), 1);
        QQuickView *second = openPopups("ExpiringWarning.qml").first();
        QCOMPARE(text(second, "bodyText"), told("DEZ DIAS", rows[0].validity));
        // Accepted with the box left alone, so this certificate must be told again at the next
        // start.
        answer(second, "acceptButton");
        QVERIFY(openPopups("ExpiringWarning.qml").isEmpty());

        // The next start: only the one still warned.
        warnOfExpiringCertificates();
        QQuickView *again = waitForPopup("ExpiringWarning.qml");
        QVERIFY(again);
        QCOMPARE(text(again, "bodyText"), told("DEZ DIAS", rows[0].validity));
        answer(again, "");
        QVERIFY(openPopups("ExpiringWarning.qml").isEmpty());

        // The five serials begin with 1A and those of the chain test do not, so only this test's
        // rows leave the database that the whole run shares.
        QSqlQuery remove;
        QVERIFY(remove.exec("DELETE FROM certificate WHERE serial LIKE '1A%'"));
    }

    // The queue is shown one window at a time; "Não mostrar mais." switches
    // the certificate's warning off, a close by the title bar does not.
    void expiringWarningChain()
    {
        // The table rows are needed only to see the flag change; the texts shown come from the
        // queue filled below, so name and validity can stay empty here.
        for (const QString serial : {"0A1B", "0C2D"}) {
            QSqlQuery insert;
            insert.prepare("INSERT INTO certificate (serial, certificate, identifier, common_name, validity, subject,"
                           " type, issuer, token_serial, token_driver, psc, warnexpiring)"
                           " VALUES (?, '', '', '', '', '', 'A1', '', '', '', '', 1)");
            insert.addBindValue(serial);
            QVERIFY(insert.exec());
        }
        const QString format = "dd/MM/yyyy hh:mm:ss";
        const QDateTime now = QDateTime::currentDateTime().addSecs(60);
        // A reference to the bridge's own queue, so the appends below are what
        // showNextExpiringWarning finds.
        CertificadoModel &queue = bridge()->expiringWarningQueue();
        // The certificate with three days left goes in before the one with a single day and is
        // shown first: the queue keeps its order, and nothing sorts it here.
        queue.append("0A1B", "ANA SOUZA", "11111111111", "A1", "AC Teste", now.addDays(3).toString(format), true);
        queue.append("0C2D", "BETO LIMA", "22222222222", "HSM", "AC Nuvem", now.addDays(1).toString(format), true);
        bridge()->showNextExpiringWarning();

        QQuickView *first = waitForPopup("ExpiringWarning.qml");
        QVERIFY(first);
        QCOMPARE(openPopups("ExpiringWarning.qml").size(), 1);
        QCOMPARE(text(first, "bodyText"), QString("O certificado A1 de ANA SOUZA expirará em 3 dias."));
        QVERIFY(find(first, "neverAgainCheck")->setProperty("checked", true));
        answer(first, "acceptButton");
        QCOMPARE(warnExpiring("0A1B"), 0);

        QTRY_COMPARE(openPopups("ExpiringWarning.qml").size(), 1);
        QQuickView *second = openPopups("ExpiringWarning.qml").first();
        QVERIFY(second != first);
        // One remaining day takes the singular "1 dia", where the first window said "3 dias".
        QCOMPARE(text(second, "bodyText"), QString("O certificado HSM de BETO LIMA expirará em 1 dia."));
        answer(second, "");
        QCOMPARE(warnExpiring("0C2D"), 1);
        QVERIFY(openPopups("ExpiringWarning.qml").isEmpty());
        // The queue belongs to the shared bridge, so an entry left behind would turn up in later
        // warnings.
        QCOMPARE(queue.count(), 0);
    }
};

// The bridge is installed after the application object exists and before the first test asks for a
// window. qExec returns the number of failed tests, so the exit code is zero only when none
// failed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installPopupBridge();
    ChoiceWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_choicewindows.moc"
