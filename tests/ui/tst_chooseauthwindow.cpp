/*
 * Opens the certificate chooser through Utils with a list of names and checks what it shows and
 * what it reports to its receiver. The receiver gets either the index of the chosen name or a
 * cancellation, and accepting with nothing chosen counts as cancelling. After the answer the
 * window must be destroyed.
 */
#include "app/apphooks.h"
#include "popuphelper.h"

#include "ui/desktoputils.h"
#include "core/utils.h"

#include <QApplication>
#include <QPointer>
#include <QQuickView>
#include <QTest>

// Stands where a session's certificate chooser receives the answer.
class ChoiceReceiver : public QObject
{
    Q_OBJECT
public:
    // A list and a counter rather than a last value, so an answer delivered twice would show.
    QList<int> chosen;
    int cancels = 0;
public slots:
    void selectCert(int index) { chosen << index; }
    void cancelSelection() { ++cancels; }
};

using namespace PopupHelper;

class ChooseAuthWindowTest : public QObject
{
    Q_OBJECT

    static const QString qml() { return QStringLiteral("ChooseCertAuthorizeDesktop.qml"); }

    // The window reports to the receiver by pointer, so the receiver must outlive it; the tests
    // keep it on their own stack.
    QQuickView *open(ChoiceReceiver &receiver, const QVector<QString> &names)
    {
        Utils::instance()->showChooseCertAuth(names, &receiver);
        return waitForPopup(qml());
    }

private slots:
    void cleanup() { deleteAll(); }

    void listsTheNamesWithoutChoice()
    {
        ChoiceReceiver receiver;
        QQuickView *view = open(receiver, {"ANA:11111111111", "BETO:22222222222", "CAIO:33333333333"});
        QVERIFY(view);
        QObject *combo = find(view, "pscsComboBox");
        QVERIFY(combo);
        QCOMPARE(combo->property("count").toInt(), 3);
        // Index -1 means no selection. The prompt text must stand in the box then, instead of the
        // first name being chosen silently.
        QCOMPARE(combo->property("currentIndex").toInt(), -1);
        QCOMPARE(text(view, "pscsComboBoxText"), QString("Escolha um certificado para prosseguir"));
        QCOMPARE(text(view, "titleText"), QString("Conexão"));
        QVERIFY(isVisible(view, "rejectButton"));

        combo->setProperty("currentIndex", 1);
        QCOMPARE(text(view, "pscsComboBoxText"), QString("BETO:22222222222"));
    }

    void answers_data()
    {
        QTest::addColumn<int>("choice"); // -1: nothing chosen
        QTest::addColumn<QString>("button");
        QTest::addColumn<QList<int>>("chosen");
        QTest::addColumn<int>("cancels");
        QTest::newRow("accept without choice rejects") << -1 << "acceptButton" << QList<int>() << 1;
        QTest::newRow("accept first") << 0 << "acceptButton" << QList<int>{0} << 0;
        QTest::newRow("accept last") << 2 << "acceptButton" << QList<int>{2} << 0;
        QTest::newRow("reject after choice") << 1 << "rejectButton" << QList<int>() << 1;
        // A name is selected beforehand, so the single cancel shows that closing the window drops
        // the selection.
        QTest::newRow("title bar close") << 1 << QString() << QList<int>() << 1;
    }

    void answers()
    {
        QFETCH(int, choice);
        QFETCH(QString, button);
        QFETCH(QList<int>, chosen);
        QFETCH(int, cancels);

        ChoiceReceiver receiver;
        // A QPointer, because the last check needs to see the view being deleted; a plain pointer
        // would keep its old value.
        QPointer<QQuickView> view = open(receiver, {"ANA", "BETO", "CAIO"});
        QVERIFY(view);
        if (choice >= 0)
            QVERIFY(find(view, "pscsComboBox")->setProperty("currentIndex", choice));
        if (button.isEmpty())
            closeByTitleBar(view);
        else
            QVERIFY(click(view, button));
        settle();

        // Together the two comparisons demand exactly one answer: "accept last" must give the list
        // {2} and no cancel, "reject after choice" an empty list and one cancel.
        QCOMPARE(receiver.chosen, chosen);
        QCOMPARE(receiver.cancels, cancels);
        QVERIFY(openPopups(qml()).isEmpty());
        // Released once answered, not kept hidden.
        QVERIFY(view.isNull());
    }
};

// The popup bridge has to be in place before the first test calls Utils to show the chooser.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installPopupBridge();
    ChooseAuthWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chooseauthwindow.moc"
