/*
 * Opens the desktop popups through the installed bridge, works them as a user would and checks
 * what comes back to the caller. A test calls the bridge, waits for the window by its QML file
 * name, fills or clicks items by name, settles the pending events and then reads the counters of a
 * receiver object. Guarded pointers tell whether a window was really destroyed. The bridge is
 * shared by all tests, so open windows are deleted after each one, and main installs it before the
 * first test runs.
 */
#include "app/apphooks.h"
#include "popuphelper.h"
#include "testhome.h"

#include "ui/desktoputils.h"
#include "core/utils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

// Records what the popups answer; one slot per answer kind.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // Keeps each answer in order, so a slot called twice shows up as two entries rather than
    // overwriting the first.
    QStringList passwords;
    int confirms = 0;
    int rejects = 0;
    int tryAgains = 0;
public slots:
    // Callers name these slots through SLOT() strings, which are matched at run time: renaming one
    // or changing its parameter type still compiles but breaks the connection.
    void loadPassword(QString password) { passwords << password; }
    void onConfirm() { ++confirms; }
    void onReject() { ++rejects; }
    void onTryAgain() { ++tryAgains; }
};

// A key manager-like receiver: a cancel reaches closeConnection().
class ClosingReceiver : public Receiver
{
    Q_OBJECT
public:
    int closes = 0;
public slots:
    // The mere presence of this slot changes how a cancelled password window answers: it is called
    // instead of the answer slot.
    void closeConnection() { ++closes; }
};

using namespace PopupHelper;

class PopupBridgeTest : public QObject
{
    Q_OBJECT

    DesktopUtils *bridge() { return static_cast<DesktopUtils *>(Utils::instance()); }

    // The settings the save dialog starts from.
    QSqlDatabase m_database;

private slots:
    // Runs once before the first test; the handle is a member so that it outlasts this call.
    void initTestCase() { TestHome::open(m_database); }

    // Qt Test runs this after each test row, even one that returned early at a failed check, so a
    // window left open cannot be mistaken for the next row's popup.
    void cleanup() { deleteAll(); }

    void passwordWindowSizeAndTexts_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("height");
        QTest::newRow("askPassword") << false << 200;
        QTest::newRow("askNewPassword") << true << 250;
    }

    void passwordWindowSizeAndTexts()
    {
        QFETCH(bool, confirm);
        QFETCH(int, height);
        Receiver receiver;
        // The title stands in a different place in the two calls: last for a new password, after
        // the flag, but straight after the message for an existing one.
        if (confirm)
            bridge()->askNewPassword(&receiver, SLOT(loadPassword(QString)), "Nova senha", false, "Senha OTP");
        else
            bridge()->askPassword(&receiver, SLOT(loadPassword(QString)), "Digite a senha do certificado",
                                  "Importação");
        QQuickView *view = waitForPopup("AskPassword.qml");
        QVERIFY(view);
        QCOMPARE(view->title(), QString("Osmirandel"));
        // Equal minimum and maximum sizes keep the user from resizing the window; the variant with
        // the confirmation field is 50 pixels taller, 250 against 200.
        QCOMPARE(view->minimumSize(), QSize(300, height));
        QCOMPARE(view->maximumSize(), QSize(300, height));
        QCOMPARE(view->modality(), Qt::ApplicationModal);
        QCOMPARE(text(view, "titleText"), confirm ? QString("Senha OTP") : QString("Importação"));
        QCOMPARE(text(view, "infoText"), confirm ? QString("Nova senha") : QString("Digite a senha do certificado"));
        QCOMPARE(isVisible(view, "confirmField"), confirm);
    }

    void passwordReachesSlotOnce()
    {
        Receiver receiver;
        bridge()->askPassword(&receiver, SLOT(loadPassword(QString)), "Digite a senha", "Importação");
        QQuickView *view = waitForPopup("AskPassword.qml");
        // Accented letters, a capital and spaces show that the text reaches the slot unchanged.
        QVERIFY(setText(view, "passwordField", "çãoÉ senha 1"));
        QPointer<QQuickView> guard(view);
        QVERIFY(click(view, "acceptButton"));
        // Checked before settling, so the answer must already have arrived when the click returns.
        QCOMPARE(receiver.passwords, QStringList{"çãoÉ senha 1"});
        settle();
        // The window may be deleted or merely hidden by now; the null test comes first so that a
        // destroyed view is not dereferenced.
        QVERIFY(guard.isNull() || !guard->isVisible());
        // Counted again once pending events have run, which catches a second delivery caused by
        // the window closing.
        QCOMPARE(receiver.passwords.size(), 1);
    }

    // The length rule is tested on both sides of its limit: seven equal characters are refused and
    // eight accepted. The differing pair has eight characters each, so only the mismatch can
    // refuse it. An empty problem marks the accepted row.
    void newPasswordRules_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("problem");
        QTest::newRow("seven characters") << "1234567"
                                          << "1234567"
                                          << "A senha precisa ter no mínimo 8 dígitos!";
        QTest::newRow("different") << "12345678"
                                   << "12345679"
                                   << "As senhas precisam ser iguais!";
        QTest::newRow("eight equal") << "12345678"
                                     << "12345678" << QString();
    }

    void newPasswordRules()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, problem);
        Receiver receiver;
        bridge()->askNewPassword(&receiver, SLOT(loadPassword(QString)), "Cadastre a senha", false, "Senha");
        QQuickView *view = waitForPopup("AskPassword.qml");
        setText(view, "passwordField", first);
        setText(view, "confirmField", second);
        click(view, "acceptButton");
        if (problem.isEmpty()) {
            QCOMPARE(receiver.passwords, QStringList{first});
        } else {
            QVERIFY(receiver.passwords.isEmpty());
            // A refusal replaces the prompt in the same window, which stays open for another try,
            // and nothing is sent to the receiver.
            QCOMPARE(text(view, "infoText"), problem);
            QVERIFY(view->isVisible());
        }
    }

    // Crosses both ways of cancelling with both kinds of receiver, since the button and the title
    // bar must give the same single answer.
    void cancelReachesCallerOnce_data()
    {
        QTest::addColumn<bool>("hasCloseConnection");
        QTest::addColumn<bool>("byTitleBar");
        QTest::newRow("button, closeConnection") << true << false;
        QTest::newRow("button, answer slot") << false << false;
        QTest::newRow("title bar, closeConnection") << true << true;
        QTest::newRow("title bar, answer slot") << false << true;
    }

    void cancelReachesCallerOnce()
    {
        QFETCH(bool, hasCloseConnection);
        QFETCH(bool, byTitleBar);
        ClosingReceiver closing;
        Receiver plain;
        // Both choices have the same static type here, so the bridge can only learn at run time
        // whether the receiver has closeConnection().
        Receiver *receiver = hasCloseConnection ? static_cast<Receiver *>(&closing) : &plain;
        bridge()->askPassword(receiver, SLOT(loadPassword(QString)), "Digite a senha", "Importação");
        QQuickView *view = waitForPopup("AskPassword.qml");
        QVERIFY(view);
        if (byTitleBar)
            closeByTitleBar(view);
        else
            QVERIFY(click(view, "rejectButton"));
        settle();
        if (hasCloseConnection) {
            // Exactly one call is expected: a close that follows the cancel must not report it
            // again.
            QCOMPARE(closing.closes, 1);
            QVERIFY(closing.passwords.isEmpty());
        } else {
            // Without closeConnection() the cancel comes through the answer slot as this fixed
            // text in place of a password, so a receiver has to recognise it.
            QCOMPARE(plain.passwords, QStringList{"rejectedButton"});
        }
        QVERIFY(openPopups("AskPassword.qml").isEmpty());
    }

    void warningWithoutReceiver()
    {
        bridge()->showWarning("Algo falhou", true, "Importação");
        QQuickView *view = waitForPopup("Warning.qml");
        QVERIFY(view);
        QCOMPARE(view->title(), QString("Osmirandel"));
        // The minimum is one pixel below the maximum in each direction, unlike the password
        // window, where the two are equal.
        QCOMPARE(view->minimumSize(), QSize(299, 199));
        QCOMPARE(view->maximumSize(), QSize(300, 200));
        QCOMPARE(text(view, "titleText"), QString("Importação"));
        QVERIFY(text(view, "bodyText").contains("Algo falhou"));
        QVERIFY(!isVisible(view, "rejectButton"));
        QPointer<QQuickView> guard(view);
        click(view, "acceptButton");
        settle();
        // Destruction is required here; a window that is only hidden would fail.
        QVERIFY(guard.isNull());
    }

    void warningDefaults()
    {
        // Loads the QML directly, without the bridge, so the texts checked below are the file's
        // own defaults. The test creates this view itself and therefore deletes it at the end.
        auto *view = new QQuickView(QUrl("qrc:/qml/desktopPopups/Warning.qml"));
        view->show();
        QCOMPARE(text(view, "titleText"), QString("Aviso"));
        QVERIFY(text(view, "bodyText").contains("Erro desconhecido"));
        QCOMPARE(text(view, "acceptButton"), QString("Ok"));
        QVERIFY(!isVisible(view, "rejectButton"));
        delete view;
    }

    void warningAnswers_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("confirms");
        QTest::addColumn<int>("rejects");
        QTest::newRow("accept") << "acceptButton" << 1 << 0;
        QTest::newRow("reject") << "rejectButton" << 0 << 1;
        // An empty action stands for the title bar, which has to count as a reject: no confirm and
        // one reject.
        QTest::newRow("title bar") << "" << 0 << 1;
    }

    void warningAnswers()
    {
        QFETCH(QString, action);
        QFETCH(int, confirms);
        QFETCH(int, rejects);
        Receiver receiver;
        // The flag after the two slots asks for the reject button, and the two strings behind it
        // label the accept and reject buttons.
        bridge()->showWarning("Deseja continuar?", false, "Conexão", &receiver, SLOT(onConfirm()), SLOT(onReject()),
                              true, "Sim", "Não");
        QQuickView *view = waitForPopup("Warning.qml");
        QVERIFY(view);
        QCOMPARE(text(view, "acceptButton"), QString("Sim"));
        QCOMPARE(text(view, "rejectButton"), QString("Não"));
        QVERIFY(isVisible(view, "rejectButton"));
        QPointer<QQuickView> guard(view);
        if (action.isEmpty())
            closeByTitleBar(view);
        else
            QVERIFY(click(view, action));
        settle();
        // Both counters are compared in each row, so an answer that also sets off the opposite
        // slot fails.
        QCOMPARE(receiver.confirms, confirms);
        QCOMPARE(receiver.rejects, rejects);
        QVERIFY(guard.isNull());
    }

    // The bridge remembers one warning window, the newest. Closing an older one must leave that
    // reference alone, and closing the newest must clear it.
    void twoWarningsCloseTheRightOne()
    {
        bridge()->showWarning("primeiro", false, "A");
        QQuickView *first = waitForPopup("Warning.qml");
        bridge()->showWarning("segundo", false, "B");
        // Retries while events run until both windows are listed. Taking the last entry relies on
        // newer windows being listed after older ones, and the next check fails if the first
        // window is returned again.
        QTRY_COMPARE(openPopups("Warning.qml").size(), 2);
        QQuickView *second = openPopups("Warning.qml").last();
        QVERIFY(first != second);
        QPointer<QQuickView> firstGuard(first), secondGuard(second);
        click(first, "acceptButton");
        settle();
        QVERIFY(firstGuard.isNull());
        QVERIFY(!secondGuard.isNull());
        QCOMPARE(bridge()->warningWindow(), second);
        QVERIFY(click(second, "acceptButton"));
        settle();
        QVERIFY(secondGuard.isNull());
        QVERIFY(!bridge()->warningWindow());
    }

    // The forgotten password button answers through the confirm slot, while cancel and the title
    // bar reach no slot at all, hence their two zeros.
    void wrongPasswordButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("confirms");
        QTest::addColumn<int>("tryAgains");
        QTest::newRow("forgot password") << "forgotButton" << 1 << 0;
        QTest::newRow("try again") << "tryAgainButton" << 0 << 1;
        QTest::newRow("cancel") << "rejectButton" << 0 << 0;
        QTest::newRow("title bar") << "" << 0 << 0;
    }

    void wrongPasswordButtons()
    {
        QFETCH(QString, button);
        QFETCH(int, confirms);
        QFETCH(int, tryAgains);
        Receiver receiver;
        // A null reject slot: the cancel button only closes the window.
        bridge()->showWrongPassword("Senha incorreta", true, "Importação", &receiver, SLOT(onConfirm()), nullptr,
                                    SLOT(onTryAgain()));
        QQuickView *view = waitForPopup("WrongPassword.qml");
        QVERIFY(view);
        QCOMPARE(view->minimumSize(), QSize(299, 220));
        QCOMPARE(view->maximumSize(), QSize(400, 220));
        QCOMPARE(text(view, "titleText"), QString("Importação"));
        QPointer<QQuickView> guard(view);
        if (button.isEmpty())
            closeByTitleBar(view);
        else
            QVERIFY(click(view, button));
        settle();
        QCOMPARE(receiver.confirms, confirms);
        QCOMPARE(receiver.tryAgains, tryAgains);
        // The receiver does have a reject slot, but it was not passed in, so it must stay uncalled
        // whichever button is used.
        QCOMPARE(receiver.rejects, 0);
        QVERIFY(guard.isNull());
    }

    // A service's or provider's message is shown as typed; only line breaks
    // and https links keep their meaning.
    void serviceTextShownAsTyped_data()
    {
        // Each row names the window to use, the raw message, the characters a user should see and
        // the address that must survive as a link; an empty address means that no link may remain.
        QTest::addColumn<bool>("wrongPassword");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("link");
        QTest::newRow("warning, markup") << false << "<b>Falha</b> <img src=\"https://x.example.com/a.png\">"
                                         << "<b>Falha</b> <img src=\"https://x.example.com/a.png\">" << QString();
        QTest::newRow("warning, lines") << false << "Erro do PSC:\nTIMEOUT"
                                        << "Erro do PSC:\nTIMEOUT" << QString();
        QTest::newRow("warning, script link") << false << "<a href=\"javascript:f()\">ajuda</a>"
                                              << "ajuda" << QString();
        QTest::newRow("warning, https link") << false << "Acesse a <a href=\"https://ajuda.example.com/a\">ajuda</a>"
                                             << "Acesse a ajuda"
                                             << "https://ajuda.example.com/a";
        QTest::newRow("wrong password, markup") << true << "<i>senha</i> & <u>PIN</u>"
                                                << "<i>senha</i> & <u>PIN</u>" << QString();
    }

    void serviceTextShownAsTyped()
    {
        QFETCH(bool, wrongPassword);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(QString, link);
        if (wrongPassword)
            bridge()->showWrongPassword(message, true, "Importação", nullptr, nullptr, nullptr, nullptr);
        else
            bridge()->showWarning(message, true, "Importação");
        QQuickView *view = waitForPopup(wrongPassword ? "WrongPassword.qml" : "Warning.qml");
        QVERIFY(view);
        QObject *body = find(view, "bodyText");
        QVERIFY(body);
        QString displayed;
        // Asks the text item for its characters without formatting, from 0 to its full length. The
        // call returns false, and so fails the test, if the item has no getText method with these
        // parameters.
        QVERIFY(QMetaObject::invokeMethod(body, "getText", Q_RETURN_ARG(QString, displayed), Q_ARG(int, 0),
                                          Q_ARG(int, body->property("length").toInt())));
        // A line break in formatted text comes back as the Unicode line separator, so it is turned
        // into a newline before comparing. The replacement changes the string in place.
        QCOMPARE(displayed.replace(QChar::LineSeparator, '\n'), shown);
        const QString markup = body->property("text").toString();
        // Checks both directions: a row with an address must have a link, and a row without one
        // must have no href anywhere in the markup.
        QCOMPARE(markup.contains("href"), !link.isEmpty());
        if (!link.isEmpty())
            QVERIFY(markup.contains("href=\"" + link + "\""));
    }

    // A signed file reaches the history only once it lies on disk; one that
    // could not be written is told to the user instead.
    void savedSignatureReachesHistoryOnlyWhenWritten_data()
    {
        // An empty signer marks the rows where the save must fail. For a signature file the
        // history gets the certificate subject as passed in; for a PDF it gets only the name,
        // without the prefix and the digits after the colon, and with its words capitalised.
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("signer");
        QTest::newRow("signature file") << false << ""
                                        << "CN=MARIA DA SILVA:12345678901";
        QTest::newRow("pdf") << true << ""
                             << "Maria Da Silva";
        QTest::newRow("signature file, folder missing") << false << "faltando"
                                                        << "";
        QTest::newRow("pdf, folder missing") << true << "faltando"
                                             << "";
    }

    void savedSignatureReachesHistoryOnlyWhenWritten()
    {
        QFETCH(bool, pdf);
        QFETCH(QString, folder);
        QFETCH(QString, signer);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // The temporary directory starts empty and the named subfolder is never created, so a path
        // inside it cannot be opened for writing.
        const QString path = QDir(home.path()).filePath(folder.isEmpty() ? "contrato_sig" : folder + "/contrato_sig");
        const QByteArray content = "assinatura";
        // The spy has to be listening before the save starts, because it records only signals
        // emitted after its creation.
        QSignalSpy saved(bridge(), SIGNAL(signatureToSaveNew(QString, QString)));
        // The answer is arranged ahead of the save call, since the target path comes from the
        // dialog.
        answerSaveDialog(path);
        if (pdf)
            bridge()->savePDF(content, "contrato", "CN=MARIA DA SILVA:12345678901");
        else
            bridge()->saveFile(content, "contrato", "CN=MARIA DA SILVA:12345678901");
        QFile written(path);
        if (signer.isEmpty()) {
            QVERIFY(!written.exists());
            QCOMPARE(saved.count(), 0);
            QVERIFY(waitForPopup("Warning.qml"));
            // A notice is listed as its title, a bar and its text, so this one check covers the
            // wording, the path named in it and the absence of further notices.
            QCOMPARE(notices(), QStringList{"Aviso|Não foi possível salvar o arquivo assinado em " + path});
            return;
        }
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The bytes are read back from disk, so the signal alone is not taken as proof that the
        // file was written.
        QCOMPARE(written.readAll(), content);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.first().value(0).toString(), path);
        QCOMPARE(saved.first().value(1).toString(), signer);
        QCOMPARE(notices(), QStringList());
    }

    // The windows of a caller that gave up go without a word to it; those of
    // others stay.
    void closePopupsOfOneCaller()
    {
        // This receiver could notice a cancel in three ways: closeConnection(), the reject slot
        // and the password slot. All three have to stay silent below.
        ClosingReceiver gone;
        Receiver other;
        bridge()->askPassword(&gone, SLOT(loadPassword(QString)), "Digite a senha", "Importação");
        QPointer<QQuickView> password = waitForPopup("AskPassword.qml");
        QVERIFY(password);
        bridge()->showWarning("Primeiro", false, "Aviso", &gone, SLOT(onConfirm()), SLOT(onReject()), true);
        QPointer<QQuickView> goneWarning = waitForPopup("Warning.qml");
        QVERIFY(goneWarning);
        bridge()->showWarning("Segundo", false, "Aviso", &other, SLOT(onConfirm()), SLOT(onReject()), true);
        QPointer<QQuickView> otherWarning = waitForPopup("Warning.qml");
        // Makes sure the wait returned the newer warning and not the one already open; otherwise
        // the checks after closing would look at the wrong window.
        QVERIFY(otherWarning && otherWarning != goneWarning);

        bridge()->closePopupsOf(&gone);
        settle();
        QVERIFY(password.isNull());
        QVERIFY(goneWarning.isNull());
        QCOMPARE(gone.closes, 0);
        QCOMPARE(gone.rejects, 0);
        QCOMPARE(gone.passwords, QStringList());
        QVERIFY(otherWarning && otherWarning->isVisible());
        QCOMPARE(notices(), QStringList{"Aviso|Segundo"});
        // The remaining window must still be connected to its own caller, so closing it by the
        // title bar gives that caller its one reject.
        closeByTitleBar(otherWarning);
        QCOMPARE(other.rejects, 1);
    }

    void loadingOpenTextClose()
    {
        bridge()->closeLoadingDialog(); // nothing open: nothing happens
        bridge()->showLoading("Processando", "Enviando...");
        QQuickView *view = waitForPopup("Loading.qml");
        QVERIFY(view);
        QCOMPARE(view->minimumSize(), QSize(300, 180));
        QCOMPARE(text(view, "titleText"), QString("Processando"));
        QCOMPARE(text(view, "bodyText"), QString("Enviando..."));
        // The text changes in the window that is already open; the same view is read again.
        bridge()->setLoadingText("Quase lá");
        QCOMPARE(text(view, "bodyText"), QString("Quase lá"));
        QPointer<QQuickView> guard(view);
        bridge()->closeLoadingDialog();
        // A repeated close must do no harm, even when it directly follows the first with no
        // settling in between.
        bridge()->closeLoadingDialog();
        settle();
        QVERIFY(guard.isNull());
        QVERIFY(!bridge()->loadingWindow());
    }

    // Only the newest loading window is reachable, so an older one left
    // open would stay forever over the main window.
    void newLoadingClosesThePrevious()
    {
        bridge()->showLoading("Conexão realizada com sucesso", "Retornando ao navegador...");
        QPointer<QQuickView> first = waitForPopup("Loading.qml");
        QVERIFY(first);
        bridge()->showLoading("Conexão", "Problemas na comunicação com o servidor");
        // The old window is checked only after pending events have run, then the list must hold
        // exactly one window, showing the newer title.
        settle();
        QVERIFY(first.isNull());
        const QList<QQuickView *> open = openPopups("Loading.qml");
        QCOMPARE(open.size(), 1);
        QCOMPARE(text(open.first(), "titleText"), QString("Conexão"));
        QPointer<QQuickView> second(open.first());
        bridge()->closeLoadingDialog();
        settle();
        QVERIFY(second.isNull());
        QVERIFY(openPopups("Loading.qml").isEmpty());
    }
};

int main(int argc, char **argv)
{
    // The application object has to exist before any window is created. Main is written out by
    // hand because the bridge must be installed between this step and the test run.
    QApplication app(argc, argv);
    // Decides what Utils::instance() returns. The tests cast that object to DesktopUtils without a
    // run-time check, so this must come before any of them.
    installPopupBridge();
    PopupBridgeTest test;
    // The result becomes the exit code, which is nonzero when a test failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_popupbridge.moc"
