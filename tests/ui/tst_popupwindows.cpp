/*
 * Opens popup windows through the bridge and judges them by their geometry, their items and the
 * pixels on the screen. main prepares the web engine, the bridge and the fonts, and initTestCase
 * then fills the certificate model and the picture folder that the cases share. open() turns the
 * name of a case into one bridge call and answers the QML file name, by which waitForPopup finds
 * the window. The data functions hold the expected sizes, texts and controls, and the test
 * functions compare them with the live view. cleanup runs after each case, since a window is
 * looked up by its file name alone.
 */
#include "app/apphooks.h"
#include "framewatch.h"
#include "popuphelper.h"
#include "screencheck.h"

#include "core/config.h"
#include "dao/database.h"
#include "models/certificadomodel.h"
#include "network/connectionrequest.h"
#include "ui/desktoputils.h"
#include "ui/screenresources.h"
#include "core/utils.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <QtWebEngine/qtwebengineglobal.h>

// Stands for any caller of the bridge: every answer slot a window may reach.
class AnyReceiver : public QObject
{
    Q_OBJECT
public slots:
    // The bodies are empty because the cases look at the windows, not at the answers. Names and
    // argument types still matter: a SLOT() text is matched against them at run time, so a renamed
    // slot compiles and then fails to connect.
    void loadPassword(QString) {}
    void onConfirm() {}
    void onReject() {}
    void onTryAgain() {}
    void selectCert(int) {}
    void cancelSelection() {}
    void startLocalSignatureFlow(QString) {}
    void importA1Certificate(QString, bool) {}
    void importHsmCertificate(QString, bool) {}
    void openChooseHSMConnection() {}
    void receiveOauthUriOTP(QString) {}
    void windowClosed() {}
};

using namespace PopupHelper;

// Every popup window opened through the bridge on a real X display, with or
// without a window manager (privatedisplay.sh): the size it is shown at, the
// texts it shows, and a screenshot of it under the build folder.
class PopupWindowsTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    // Declared after m_home and so destroyed before it: the handle is let go while the temporary
    // folder still exists.
    QSqlDatabase m_handle;
    AnyReceiver m_receiver;
    // Filled once in initTestCase and lent by address to the certificate choice window, so it has
    // to outlive each window that shows it.
    CertificadoModel m_certificates;
    // Set in initTestCase; both data-driven tests save their pictures here, so their file names
    // must differ across the two.
    QString m_shots;

    Utils *bridge() { return Utils::instance(); }

    // Who asks, as a connection made from the link's query tells it.
    static QString requesterOf(const QString &query)
    {
        // Config is one shared instance, so the host stays set after this call, for later cases
        // too.
        Config::instance()->setHost("https://servico.test");
        return ConnectionRequest::fromLink("zep://conexao?" + query, QString()).requesterText();
    }

    // The widest texts a link can give: hosts and a company of the widest
    // letters, each cut at 40 characters.
    static QString widestRequester()
    {
        // Sixty letters go 20 past the limit of 40, so each of the three values has to be cut,
        // while 60 still fits the 63 characters a host label may have.
        return requesterOf("zep_url=https%3A%2F%2F" + QString(60, 'm') + ".test&company=" + QString(60, 'W')
                           + "&redirect_uri=https%3A%2F%2F" + QString(60, 'm') + ".test%2Fv");
    }

    // Opens the window of the case; answers its QML file name.
    QString open(const QString &window)
    {
        // The names compared here are the values of the "window" column, not the row names. A new
        // case needs a branch here and either an entry in the map below or a return of its own.
        if (window == "password") {
            bridge()->askPassword(&m_receiver, SLOT(loadPassword(QString)), "Informe a senha do certificado",
                                  "Importação");
        } else if (window == "new password") {
            bridge()->askNewPassword(&m_receiver, SLOT(loadPassword(QString)), "Cadastre a Senha OTP", false,
                                     "Senha OTP");
        } else if (window == "warning") {
            bridge()->showWarning("Certificado importado com sucesso", false, "Importação");
        } else if (window == "credit question") {
            // No slot is given for the second button, unlike in the question case, yet the data
            // row expects both buttons to be drawn.
            bridge()->showWarning("O usuário 11111111111 não possui créditos para realizar a assinatura.", true,
                                  "Créditos insuficientes", &m_receiver, SLOT(onConfirm()), nullptr, true,
                                  "Solicitar Créditos", "Ok");
        } else if (window == "lines") {
            bridge()->showWarning("Primeira linha\nSegunda linha", false, "Aviso");
        } else if (window == "service text") {
            // Read as markup, the tags would vanish from the screen and the letters turn bold and
            // italic; the data row looks for the characters themselves.
            bridge()->showWarning("Erro: <b>x</b> & <i>y</i>", true, "Assinatura Local");
        } else if (window == "question") {
            bridge()->showWarning("Tem certeza que deseja continuar?", false, "Conexão", &m_receiver, SLOT(onConfirm()),
                                  SLOT(onReject()), true, "Sim", "Não");
        } else if (window == "wrong password") {
            bridge()->showWrongPassword("Senha incorreta", true, "Importação", &m_receiver, SLOT(onConfirm()),
                                        SLOT(onReject()), SLOT(onTryAgain()));
        } else if (window == "loading") {
            // This window takes no receiver, and cleanup closes it through a bridge call of its
            // own.
            bridge()->showLoading("Realizando Assinatura", "Assinando...");
        } else if (window == "connection certificate") {
            bridge()->showChooseCertAuth({"ANA SOUZA:11111111111", "BETO LIMA:22222222222"}, &m_receiver);
        } else if (window == "connection certificate, widest requester") {
            bridge()->showChooseCertAuth({"ANA SOUZA:11111111111", "BETO LIMA:22222222222"}, &m_receiver,
                                         widestRequester());
            // This case has no entry in the map below, so its file name is answered here; the web
            // case does the same.
            return "ChooseCertAuthorizeDesktop.qml";
        } else if (window == "certificate choice") {
            bridge()->showChooseCert(&m_receiver, SLOT(startLocalSignatureFlow(QString)), "Assinatura Local",
                                     &m_certificates);
        } else if (window == "certificate type") {
            bridge()->showChooseCertType(&m_receiver);
        } else if (window == "provider") {
            bridge()->showChooseHSM(&m_receiver);
        } else if (window == "expiring warning") {
            bridge()->showExpiringWarning("O certificado A1 de ANA SOUZA expirará em 3 dias.", "0A1B");
        } else if (window == "web") {
            // The page is carried in the address itself as a data URL, so the case needs no server
            // and no network.
            bridge()->webViewAuthorize("data:text/html;charset=utf-8,<p>Autorização</p>", &m_receiver,
                                       SLOT(receiveOauthUriOTP(QString)), SLOT(windowClosed()), false);
            return "WebViewAuthorize.qml";
        }
        // Five of these cases share Warning.qml. The file name can't tell their windows apart, so
        // one left open by an earlier case could be taken for the next one.
        static const QMap<QString, QString> files{{"password", "AskPassword"},
                                                  {"new password", "AskPassword"},
                                                  {"warning", "Warning"},
                                                  {"credit question", "Warning"},
                                                  {"lines", "Warning"},
                                                  {"service text", "Warning"},
                                                  {"question", "Warning"},
                                                  {"wrong password", "WrongPassword"},
                                                  {"loading", "Loading"},
                                                  {"connection certificate", "ChooseCertAuthorizeDesktop"},
                                                  {"certificate choice", "ChooseCert"},
                                                  {"certificate type", "ChooseCertTypeDesktop"},
                                                  {"provider", "ChooseHSMDesktop"},
                                                  {"expiring warning", "ExpiringWarning"}};
        // "credit question" gives "Warning.qml". A name missing from the map gives an empty value
        // and so just ".qml", with no error at this point.
        return files.value(window) + ".qml";
    }

private slots:
    // Qt Test calls this once before the first case; when a check fails here, the test functions
    // are not run.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before the database is opened, so that code reading the variable from then on finds
        // the temporary folder.
        qputenv("SIGNER_ZEP_HOME", QFile::encodeName(m_home.path()));
        Database(m_handle).openDatabase();
        // The window manager's name becomes the last folder of the path, so runs with and without
        // one keep their pictures apart. With neither variable set the path is
        // ./tests/ui/screenshots/none.
        const QString wm = qEnvironmentVariable("OSM_WINDOW_MANAGER", "none");
        m_shots = qEnvironmentVariable("OSM_BINARY_DIR", ".") + "/tests/ui/screenshots/" + wm;
        // mkpath creates missing parent folders as well and also succeeds when the folder is
        // already there from an earlier run.
        QVERIFY(QDir().mkpath(m_shots));
        // The rows of the certificate choice are checked against these values: the end date
        // 01/02/2031 10:00:00 is expected on screen as "A1 - validade: 01/02/2031", without the
        // time.
        m_certificates.append("0A1B", "ANA SOUZA:11111111111", "11111111111", "A1", "AC Teste", "01/02/2031 10:00:00",
                              true);
        m_certificates.append("0C2D", "BETO LIMA:22222222222", "22222222222", "HSM", "AC Nuvem", "05/06/2030 08:00:00",
                              true);
        // No timed work of the model should run while its rows are being measured and
        // photographed.
        m_certificates.stopTimer();
        // Controls may be drawn differently under the pointer, so it is moved before the first
        // window opens.
        ScreenCheck::parkPointer(QGuiApplication::primaryScreen());
    }

    // Closing belongs here and not at the end of a test: a failed QVERIFY returns from the test
    // function at once, whereas Qt Test calls cleanup after each function and each data row all
    // the same.
    void cleanup()
    {
        // Called after each case, also when no loading window was opened.
        bridge()->closeLoadingDialog();
        deleteAll();
    }

    // The certificate choice of a process's first signature is laid out
    // from the window's final size: the dialog lies inside its window, with
    // every text of its rows whole (the identifier at the right edge too).
    void certificateChoiceFirstOpening()
    {
        // Qt Test runs the slots in the order of their declaration, so this function has to stay
        // above the data-driven ones; below them it would no longer see the first opening in the
        // process.
        open("certificate choice");
        QQuickView *view = waitForPopup("ChooseCert.qml");
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view));
        auto *dialog = qobject_cast<QObject *>(find(view, "certicadoDialog"));
        QVERIFY(dialog);
        // The dialog is handled as a plain object whose properties are read by name. Its
        // background is an item, so its outline can be mapped to scene coordinates.
        auto *frame = dialog->property("background").value<QQuickItem *>();
        QVERIFY(frame);
        // In scene coordinates the window begins at 0,0 wherever it stands on the screen.
        const QRectF window(QPointF(0, 0), QSizeF(view->size()));
        // Retried because the layout may settle after the window is exposed. In a window 400 wide,
        // a frame 390 wide fits with its left edge from 0 to 10; at 20 its right edge would be at
        // 410 and the check fails.
        QTRY_VERIFY2(window.contains(frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()))),
                     qPrintable(QString("%1,%2 %3 wide")
                                    .arg(dialog->property("x").toReal())
                                    .arg(dialog->property("y").toReal())
                                    .arg(frame->width())));
        QCOMPARE(dialog->property("width").toReal(), 390.0);
        const QStringList texts{"Assinatura Local", "ANA SOUZA:11111111111", "11111111111", "22222222222", "\uF2C3",
                                "Cancelar"};
        // An empty list means that no text is missing. The search is repeated until then or until
        // the time runs out, and the texts still missing become the failure message.
        QTRY_VERIFY2(ScreenCheck::unseenTexts(view, texts).isEmpty(),
                     qPrintable(ScreenCheck::unseenTexts(view, texts).join("\n")));
    }

    // A row gives its six values in the order of the columns below. An expected text may be just
    // the start of what is shown, as in the credit question, whose message goes on after
    // "créditos".
    void shownAsSpecified_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QStringList>("texts");
        // The buttons drawn in the brand colour.
        QTest::addColumn<QStringList>("buttons");
        // What holds the keyboard focus once the window is up.
        QTest::addColumn<QString>("focused");
        const QStringList both{"acceptButton", "rejectButton"};
        const QStringList accept{"acceptButton"};
        // With the minimum equal to the size, the window can't be made smaller than it opens.
        QTest::newRow("password") << "password" << QSize(300, 200) << QSize(300, 200)
                                  << QStringList{"Importação", "Informe a senha do certificado", "Senha:", "Ok",
                                                 "Cancelar"}
                                  << both << QString("passwordField");
        // The second field and its label take 50 pixels more in height than the plain password
        // window: 250 against 200.
        QTest::newRow("new password")
            << "new password" << QSize(300, 250) << QSize(300, 250)
            << QStringList{"Senha OTP", "Cadastre a Senha OTP", "Senha:", "Confirme a senha:", "Ok", "Cancelar"} << both
            << QString("passwordField");
        // The Warning.qml rows expect a minimum one pixel below the shown size in both directions,
        // 299 by 199 for 300 by 200.
        QTest::newRow("warning") << "warning" << QSize(300, 200) << QSize(299, 199)
                                 << QStringList{"Importação", "Certificado importado com sucesso", "Ok"} << accept
                                 << QString("acceptButton");
        // The focus is expected on "Não", so a key pressed as soon as the window appears does not
        // answer yes.
        QTest::newRow("question") << "question" << QSize(300, 200) << QSize(299, 199)
                                  << QStringList{"Conexão", "Tem certeza que deseja continuar?", "Sim", "Não"} << both
                                  << QString("rejectButton");
        // The accept button grows to its text.
        QTest::newRow("credit question") << "credit question" << QSize(300, 200) << QSize(299, 199)
                                         << QStringList{"Créditos insuficientes",
                                                        "O usuário 11111111111 não possui créditos",
                                                        "Solicitar Créditos", "Ok"}
                                         << both << QString("rejectButton");
        QTest::newRow("warning with line breaks")
            << "lines" << QSize(300, 200) << QSize(299, 199) << QStringList{"Primeira linha\nSegunda linha", "Ok"}
            << accept << QString("acceptButton");
        // A text of the service is shown as it came, never as markup.
        QTest::newRow("warning with the service's text")
            << "service text" << QSize(300, 200) << QSize(299, 199) << QStringList{"Erro: <b>x</b> & <i>y</i>", "Ok"}
            << accept << QString("acceptButton");
        // Here the minimum is one pixel less in width only; the height of 220 is the same in both.
        QTest::newRow("wrong password") << "wrong password" << QSize(300, 220) << QSize(299, 220)
                                        << QStringList{"Importação", "Senha incorreta", "Tentar novamente", "Cancelar",
                                                       "Esqueceu a senha?"}
                                        << QStringList{"tryAgainButton", "rejectButton"} << QString("tryAgainButton");
        // There is nothing to press in this window: the button list is empty, and the empty focus
        // name makes the test skip its focus checks.
        QTest::newRow("loading") << "loading" << QSize(300, 180) << QSize(300, 180)
                                 << QStringList{"Realizando Assinatura", "Assinando..."} << QStringList()
                                 << QString("");
        // The window keeps 350 by 360 with and without a requester, so the lines of the next row
        // have to find their place in the same area.
        QTest::newRow("connection certificate")
            << "connection certificate" << QSize(350, 360) << QSize(350, 360)
            << QStringList{"Conexão", "Escolha o certificado com o qual deseja autorizar a conexão",
                           "Escolha um certificado para prosseguir", "Avançar", "Cancelar"}
            << both << QString("rejectButton");
        // Every line at its longest, below the choice's own texts and
        // above the combo box and the buttons.
        QTest::newRow("connection certificate, widest requester")
            << "connection certificate, widest requester" << QSize(350, 360) << QSize(350, 360)
            << QStringList{"Conexão",
                           "Escolha o certificado com o qual deseja autorizar a conexão",
                           "Servidor da conexão: wss://",
                           "Empresa:",
                           "Página:",
                           "Escolha um certificado para prosseguir",
                           "Avançar",
                           "Cancelar"}
            << both << QString("rejectButton");
        // The single button is called cancelButton in this window, not rejectButton. With no focus
        // name given, the focus is left unchecked.
        QTest::newRow("certificate choice") << "certificate choice" << QSize(400, 280) << QSize(400, 280)
                                            << QStringList{"Assinatura Local",
                                                           "Selecione o certificado para assinar",
                                                           "ANA SOUZA:11111111111",
                                                           "A1 - validade: 01/02/2031",
                                                           "BETO LIMA:22222222222",
                                                           "22222222222",
                                                           "\uF2C3",
                                                           "Cancelar"}
                                            << QStringList{"cancelButton"} << QString("");
        QTest::newRow("certificate type") << "certificate type" << QSize(300, 230) << QSize(300, 230)
                                          << QStringList{"Conexão", "Deseja conectar certificado armazenado em",
                                                         "Nuvem",   "Arquivo (.p12 ou .pfx)",
                                                         "Avançar", "Cancelar"}
                                          << both << QString("rejectButton");
        QTest::newRow("provider") << "provider" << QSize(300, 200) << QSize(300, 200)
                                  << QStringList{"Importação", "Escolha o PSC do seu certificado", "BirdID", "Avançar",
                                                 "Cancelar"}
                                  << both << QString("rejectButton");
        QTest::newRow("expiring warning")
            << "expiring warning" << QSize(300, 200) << QSize(300, 200)
            << QStringList{"Expiração de Certificado", "O certificado A1 de ANA SOUZA expirará em 3 dias.",
                           "Não mostrar mais.", "Ok"}
            << accept << QString("acceptButton");
        // No texts or buttons are listed for the web page, so this row is mainly about the size:
        // the window may be narrowed to 500 but not made lower than 700.
        QTest::newRow("web") << "web" << QSize(1000, 700) << QSize(500, 700) << QStringList() << QStringList()
                             << QString("");
    }

    // Each window at its size, with and without a window manager; every text
    // a user should read drawn whole, inside the window and over nothing,
    // and the buttons in the brand colour, as the screen shows them.
    void shownAsSpecified()
    {
        // The name and type of each QFETCH must match its column; Qt Test aborts the program on a
        // mismatch.
        QFETCH(QString, window);
        QFETCH(QSize, size);
        QFETCH(QSize, minimum);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, buttons);
        QFETCH(QString, focused);

        const QString file = open(window);
        QQuickView *view = waitForPopup(file);
        QVERIFY2(view, qPrintable(file));
        QVERIFY(QTest::qWaitForWindowExposed(view));
        // A window manager may still place and configure the window.
        QTRY_COMPARE(view->geometry().size(), size);
        QCOMPARE(view->minimumSize(), minimum);

        // The faults are only collected here and judged after the picture is saved, so a failed
        // run leaves an image to look at.
        const QStringList faults =
            ScreenCheck::faultsOnceSettled(view, texts, view->contentItem(), buttons, QColor("#104858"));
        // The picture is kept either way.
        const QPixmap shot = view->screen()->grabWindow(view->winId());
        // A pixmap counts device pixels, so this holds only on a screen with a scale factor of 1;
        // at 2, a window of 300 by 200 would give 600 by 400.
        QCOMPARE(shot.size(), size);
        // The row name turned into a plain file name: "warning with the service's text" becomes
        // "warning-with-the-services-text.png".
        const QString name = QString(QTest::currentDataTag()).replace(' ', '-').remove('\'').remove(',') + ".png";
        QVERIFY(shot.save(m_shots + "/" + name));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
        // Compared once more, to catch a window that changed its size while it settled or was
        // photographed.
        QCOMPARE(view->geometry().size(), size);
        if (!focused.isEmpty()) {
            // Keyboard focus is only sure to be in place once the window is active, and activation
            // may come late, so it is waited for first.
            QTRY_VERIFY(view->isActive());
            // Waiting for an item first keeps the next line from following a null pointer; that
            // line itself is not retried.
            QTRY_VERIFY(view->activeFocusItem());
            QCOMPARE(view->activeFocusItem()->objectName(), focused);
        }
    }

    // The windows a browser connection opens for the user's say tell who
    // asks whole, whatever the page put in its link: every line of the
    // requester is drawn, inside the window, over nothing else, and the
    // controls keep room to grow.
    void requesterSeenWhole_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("requester");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("fullSize"); // drawn at its own size, not made smaller to fit
        // Both requester texts are built while the table is filled, and each row keeps a ready
        // text, so the test never parses a link itself.
        const QString widest = widestRequester();
        const QString usual = requesterOf("zep_url=http%3A%2F%2Floja.test&company=Loja%20Exemplo%20Ltda"
                                          "&redirect_uri=https%3A%2F%2Floja.test%2Fvolta");
        // Stands for a font much wider than this one.
        const QString overRoom = QString("Servidor da conexão: " + QString(120, 'W') + "\nEmpresa: " + QString(120, 'W')
                                         + "\nPágina: " + QString(120, 'W'));
        // The same prompt is 300 by 200 without a requester; its lines add 150 pixels to the
        // height.
        QTest::newRow("password prompt, widest texts") << "password" << widest << QSize(300, 350) << true;
        QTest::newRow("PIN prompt, widest texts") << "pin" << widest << QSize(300, 350) << true;
        QTest::newRow("password prompt, usual texts") << "password" << usual << QSize(300, 350) << true;
        // This text reaches the window without passing through a link, so its 120 letters a line,
        // three times the limit of 40, are not cut. The text may then be drawn smaller, hence
        // false in the last column.
        QTest::newRow("PIN prompt, wider than its room") << "pin" << overRoom << QSize(300, 350) << false;
        QTest::newRow("connection certificate, widest texts")
            << "connection certificate" << widest << QSize(350, 360) << true;
        QTest::newRow("connection certificate, usual texts")
            << "connection certificate" << usual << QSize(350, 360) << true;
        QTest::newRow("connection certificate, wider than its room")
            << "connection certificate" << overRoom << QSize(350, 360) << false;
    }

    void requesterSeenWhole()
    {
        QFETCH(QString, window);
        QFETCH(QString, requester);
        QFETCH(QSize, size);
        QFETCH(bool, fullSize);

        // Object names of the controls that must keep clear of the requester's text and of one
        // another; the branches below add the one that differs between the two windows.
        QStringList others{"titleText", "infoText", "acceptButton", "rejectButton"};
        QString file = "AskPassword.qml";
        if (window == "password") {
            bridge()->askPassword(&m_receiver, SLOT(loadPassword(QString)), "Digite a senha mestra.", "Conexão",
                                  requester);
            others << "passwordField";
        } else if (window == "pin") {
            // The 32 wide letters lengthen the message as well, so the requester's text has to
            // share the window with another long one.
            bridge()->askPassword(&m_receiver, SLOT(loadPassword(QString)),
                                  "Digite a senha do token : " + QString(32, 'W'), "Conexão", requester);
            others << "passwordField";
        } else {
            bridge()->showChooseCertAuth({"ANA SOUZA:11111111111", "BETO LIMA:22222222222"}, &m_receiver, requester);
            file = "ChooseCertAuthorizeDesktop.qml";
            others << "pscsComboBox";
        }
        QQuickView *view = waitForPopup(file);
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view));
        // A window manager may still place and configure the window; the
        // picture and the places below are those of a frame drawn after that.
        QTRY_COMPARE(view->geometry().size(), size);
        QVERIFY2((new FrameWatch(view))->waitForFrame(), "no frame drawn after the last change");
        QCOMPARE(view->minimumSize(), size);
        QCOMPARE(view->geometry().size(), size);
        // Both picture tests write to one folder: this one gives
        // "connection-certificate-widest-texts.png", the other
        // "connection-certificate-widest-requester.png".
        const QString name = QString(QTest::currentDataTag()).replace(' ', '-').remove(',') + ".png";
        QVERIFY(view->screen()->grabWindow(view->winId()).save(m_shots + "/" + name));

        auto *text = qobject_cast<QQuickItem *>(find(view, "requesterText"));
        QVERIFY(text);
        QVERIFY(text->isVisible());
        // The text property holds the whole string even when the drawing is cut short, so
        // truncation and the drawn extent are checked separately below.
        QCOMPARE(text->property("text").toString(), requester);
        QVERIFY(!text->property("truncated").toBool());
        // Half a pixel is allowed for fractional font metrics, here and in the width checks.
        QVERIFY2(text->property("contentHeight").toReal() <= text->height() + 0.5,
                 qPrintable(QString::number(text->property("contentHeight").toReal())));
        QVERIFY(text->property("contentWidth").toReal() <= text->width() + 0.5);
        // Three lines joined by two line breaks need a count of at least 3; wrapping can only
        // raise it.
        QVERIFY(text->property("lineCount").toInt() >= requester.count('\n') + 1);
        // Equal heights mean the item has all the height its text asks for. Rows wider than their
        // room are exempt, since their text may be shrunk.
        if (fullSize)
            QCOMPARE(text->height(), text->implicitHeight());

        const QRectF shown(QPointF(0, 0), QSizeF(size));
        const QRectF box = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
        QVERIFY2(shown.contains(box),
                 qPrintable(QString("%1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
        // Nothing covers anything else, and nothing reaches past the window.
        QMap<QString, QRectF> placed{{"requesterText", box}};
        // An empty rectangle has its bottom at 0, so the first control that ends below the top
        // edge replaces it.
        QRectF lowest;
        // Each control is compared with those placed before it and then joins them. With the
        // requester's text and five controls that makes 1 + 2 + 3 + 4 + 5 = 15 pairs, each looked
        // at once.
        for (const QString &other : others) {
            auto *item = qobject_cast<QQuickItem *>(find(view, other));
            QVERIFY2(item && item->isVisible(), qPrintable(other));
            const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            QVERIFY2(shown.contains(rect), qPrintable(other));
            // An item without a contentWidth property answers with an invalid value and is passed
            // over.
            if (item->property("contentWidth").isValid())
                QVERIFY2(item->property("contentWidth").toReal() <= item->width() + 0.5, qPrintable(other));
            // Rectangles that merely touch along an edge do not intersect, so controls may sit
            // right against each other.
            for (auto it = placed.cbegin(); it != placed.cend(); ++it)
                QVERIFY2(!rect.intersects(it.value()), qPrintable(other + " over " + it.key()));
            placed.insert(other, rect);
            if (rect.bottom() > lowest.bottom())
                lowest = rect;
        }
        // Room for controls some 8 pixels taller each, as other styles draw them.
        if (file == "AskPassword.qml") {
            // Both names were among the controls checked in the loop, so neither pointer can be
            // null here.
            auto *field = qobject_cast<QQuickItem *>(find(view, "passwordField"));
            auto *accept = qobject_cast<QQuickItem *>(find(view, "acceptButton"));
            // The gap from the lower edge of the field to the upper edge of the button: a field
            // ending at 250 and a button starting at 290 leave 40.
            const qreal free =
                accept->mapToScene(QPointF(0, 0)).y() - field->mapToScene(QPointF(0, field->height())).y();
            QVERIFY2(free >= 24, qPrintable(QString::number(free)));
        } else {
            // In a window 360 high, the lowest control may end at 336 at most.
            QVERIFY2(size.height() - lowest.bottom() >= 24, qPrintable(QString::number(lowest.bottom())));
        }
    }
};

// Written out instead of QTEST_MAIN because the next two calls must come before the application
// object is built.
int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngine::initialize();
    QApplication app(argc, argv);
    installPopupBridge();
    // The fonts the application loads: the icons are glyphs of its own.
    if (!prepareScreens())
        return 1;
    // Built after the application and so destroyed before it, which lets its Qt members go while
    // the application still exists.
    PopupWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_popupwindows.moc"
