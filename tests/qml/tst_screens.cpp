// The main window as start-up makes it, on a real X display with or without a
// window manager: the bridge's ways into it, its sizes, the texts of its main
// pages and a screenshot of each (build/tests/qml/screenshots/<wm>/).
#include "framewatch.h"
#include "popuphelper.h"
#include "qmlfixtures.h"
#include "screencheck.h"

#include "app/apphooks.h"
#include "core/config.h"
#include "core/utils.h"
#include "dao/certificatedao.h"
#include "keys/tokenmanager.h"
#include "models/certificadomodel.h"
#include "models/historicomodel.h"
#include "statusbar.h"
#include "testhome.h"
#include "ui/screenresources.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <memory>

// Whoever the bridge connects the import choice to.
class ImportReceiver : public QObject
{
    Q_OBJECT
public:
    // Kept as a list rather than a last value, so the test can count the calls as well as read the
    // index and serial that came with them.
    QList<QPair<int, QString>> chosen;
public slots:
    // The test names this slot as text in SLOT(importHsmCertificateStep4(int, QString)). Such a
    // name is looked up at run time, so a change of name or parameters here still compiles but no
    // longer connects unless that text changes too.
    void importHsmCertificateStep4(int index, QString serial) { chosen.append({index, serial}); }
};

// The context and the database live for the whole run, while the engine and its window are made
// anew by init() and destroyed by cleanup(). State that sits in the context or in Config therefore
// passes from one test to the next unless something resets it.
class ScreensTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    // Ends in the window manager's name, so runs under different ones do not overwrite each
    // other's pictures.
    QString m_shots;
    // "none" when the environment does not name one; mainPages() then does not wait for a window
    // frame, which nobody would draw.
    QString m_windowManager;
    // Made by load() for that test's window. A QPointer reads null once its object is deleted, so
    // it cannot be left dangling.
    QPointer<FrameWatch> m_frames;
    std::unique_ptr<ScreenContext> m_context;
    // Declared after m_context, so it is destroyed before it: the QML holds references to the
    // context's objects and must not outlive them.
    std::unique_ptr<QQmlApplicationEngine> m_engine;

    // Needs a successful load() before it, since first() may not be called on an empty list. Gives
    // null if the root object is not a window.
    QQuickWindow *window() const { return qobject_cast<QQuickWindow *>(m_engine->rootObjects().first()); }
    // Searches the QObject tree under the window by objectName and gives null when there is no
    // match. Callers use the result at once, so a renamed item in the QML shows up here first.
    QObject *find(const QString &name) const { return window()->findChild<QObject *>(name); }
    // Null until the window has put up its first page, which is why showAndWait() waits for it.
    QObject *currentPage() const { return window()->property("currentPage").value<QObject *>(); }

    // The main window as start-up loads it (the context properties all set
    // before, for the test), not shown yet.
    void load()
    {
        // The context properties go in before main.qml is loaded, because bindings are evaluated
        // during the load and would otherwise run against undefined names.
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_context->expose(m_engine->rootContext());
        m_engine->load(QUrl("qrc:/qml/main.qml"));
        // load() returns nothing on a QML error; an empty list of root objects is the sign of it.
        // The check leaves this helper only, but a failure recorded during init() makes Qt Test
        // skip the test function that follows.
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_frames = new FrameWatch(window());
        // The bridge gets a plain pointer, while m_engine keeps the ownership. It has to be given
        // again for each new engine, or the bridge would go on looking in the one before.
        Utils::setEngine(m_engine.get());
    }

    void showAndWait()
    {
        // Exposure comes first and the page second: an exposed window may still have no current
        // page, and openEntry() reads a property of that page without a null check. QTRY_VERIFY
        // runs the event loop while it waits, so work still queued for the page can finish.
        window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QTRY_VERIFY(currentPage());
    }

    void openEntry(const QString &page, const QString &action = QString())
    {
        // Functions written in QML take their arguments as QVariant, hence the Q_ARG types; a
        // QString there would not match the signature. The result of the call is not checked, as a
        // call that failed would leave the old page and let the wait below time out.
        QMetaObject::invokeMethod(window(), "openEntry", Q_ARG(QVariant, page), Q_ARG(QVariant, action));
        QTRY_COMPARE(currentPage()->property("file").toString(), page);
    }

    // Writes the record and nothing more: the pages show it after the caller has run loadAll() on
    // the certificates model. The fixed values below are also expected texts, such as the
    // identifier in the certificate details, so they change together with the data tables.
    void addCertificate(const QString &serial, const QString &name, const QString &type, bool connected = false)
    {
        CertificateDAO record;
        record.serial = serial;
        record.common_name = name;
        record.identifier = "12345678901";
        record.issuer = "AC TESTE";
        record.type = type;
        // The list names the provider for an HSM record and the type for others: the rows of
        // mainPages_data() expect "BIRDID - validade: 31/12/2030" beside "A1 - validade:
        // 31/12/2030".
        record.psc = type == "HSM" ? "BIRDID" : QString();
        record.validity = QDateTime(QDate(2030, 12, 31), QTime(23, 59), Qt::UTC);
        // Differs for each serial: "0A1B" gives "MIIB0A1B", the very text that mainPages() encodes
        // to tie a one-time password to that record.
        record.certificate = "MIIB" + serial;
        record.certificateConnection = connected;
        if (connected)
            CertificateDAO::setConnectionCertificate(record);
        else
            QVERIFY(CertificateDAO::insert(record));
    }

private slots:
    void initTestCase()
    {
        TestHome::open(m_handle);
        installPopupBridge();
        installApplicationHooks();
        registerStatusBarType();
        // The fallback serves both as a directory name and as the value that mainPages() tests
        // for.
        m_windowManager = qEnvironmentVariable("OSM_WINDOW_MANAGER", "none");
        m_shots = qEnvironmentVariable("OSM_BINARY_DIR", ".") + "/tests/qml/screenshots/" + m_windowManager;
        // The fonts the application loads: the icons are glyphs of its own.
        QVERIFY(prepareScreens());
        ScreenCheck::parkPointer(QGuiApplication::primaryScreen());
        // mkpath() also makes missing parent directories and succeeds when the path is there
        // already, so a repeated run passes.
        QVERIFY(QDir().mkpath(m_shots));
        Config::instance()->setOtpEnable("true");
        // One context serves the whole run, which is why init() has to empty its history and
        // reload its certificates.
        m_context = std::make_unique<ScreenContext>();
    }

    void init()
    {
        // A QSqlQuery constructed from text runs it at once on the default connection, so the
        // temporary object is enough.
        QSqlQuery(QStringLiteral("DELETE FROM certificate"));
        CertificateDAO::clearConnectionCertificate();
        m_context->history().eraseList();
        // Read again after the table was emptied, since the model would otherwise still hold the
        // rows of the test before.
        m_context->certificates().loadAll();
        m_context->certificates().stopTimer();
        // Comes last, so that the new window's bindings see the emptied models from the start.
        load();
    }

    // Qt Test runs this after a failed test too, so it must cope with a dialog left open halfway.
    void cleanup()
    {
        // Closed while the engine still lives, because the popups belong to its objects and are
        // gone after the reset below.
        PopupHelper::closeAll();
        // Destroys the root window along with the engine; m_context stays and serves the next
        // load().
        m_engine.reset();
        PopupHelper::settle();
        m_context->certificates().stopTimer();
    }

    // The bridge finds the import choice by name whatever page shows, and
    // before the window was ever shown; the choice reaches the flow's slot.
    void importChoiceThroughTheBridge_data()
    {
        QTest::addColumn<QString>("page");
        // The null page tells the test not to show the window itself: bringing it up is then the
        // bridge's work.
        QTest::newRow("window never shown") << QString();
        QTest::newRow("history") << "Historico.qml";
        QTest::newRow("certificates") << "Certificados.qml";
        QTest::newRow("settings") << "Configuracoes.qml";
    }

    void importChoiceThroughTheBridge()
    {
        QFETCH(QString, page);
        // Filled before the dialog opens. As the model's first entry it gets index 0, and the
        // serial is what the receiver must get back with that index.
        m_context->importChoice().append("0C2D", "BETO LIMA:22222222222", "22222222222", "HSM", "AC Nuvem",
                                         "05/06/2030 08:00:00", true);
        if (!page.isEmpty()) {
            showAndWait();
            openEntry(page);
        } else {
            // Without this check the wait for visibility below would prove nothing, as the window
            // might have been up all along.
            QVERIFY(!window()->isVisible());
        }
        // Lives on the stack until the end of the test, beyond the click that calls its slot; Qt
        // drops the connection when it is destroyed.
        ImportReceiver receiver;
        Utils::instance()->showChooseCertToImport(&receiver, SLOT(importHsmCertificateStep4(int, QString)));
        QTRY_VERIFY(window()->isVisible());
        QObject *choice = find("chooseCertToImportPopup");
        // The dialog is read through a property that may still be null at this point, so it is
        // waited for before it is used.
        QTRY_VERIFY(choice->property("dialog").value<QObject *>());
        QObject *dialog = choice->property("dialog").value<QObject *>();
        // "opened" turns true after the opening transition, whereas "visible" does so at its
        // start. A click sent earlier could miss a row that is still moving.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QObject *row = PopupHelper::findBelow(dialog, "certificateRow0");
        // The assignment stands inside the macro so that the search is repeated at each try: a
        // list may create its rows some time after the dialog has opened.
        QTRY_VERIFY(row = PopupHelper::findBelow(dialog, "certificateRow0"));
        QVERIFY(PopupHelper::mouseClick(window(), row));
        // The click is handled through the event loop, so the call is waited for; the count has to
        // be one before first() may be read.
        QTRY_COMPARE(receiver.chosen.size(), 1);
        QCOMPARE(receiver.chosen.first(), qMakePair(0, QString("0C2D")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // init() does not empty this model. An entry left behind would stand ahead of the next
        // data row's, and certificateRow0 would no longer be the new one.
        m_context->importChoice().removeAll();
    }

    void pushViewPutsThePageOnTop()
    {
        showAndWait();
        openEntry("Certificados.qml");
        Utils::instance()->pushView("Historico.qml");
        QObject *stack = find("StackView");
        QVERIFY(stack);
        // openEntry() leaves a single page on the stack, so a depth of 2 shows that pushView()
        // laid the new page over it and did not replace it.
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QCOMPARE(currentPage()->property("file").toString(), QString("Historico.qml"));
    }

    // The window keeps its size with and without a window manager; each main
    // page shows the texts it should, and is photographed. A window shown at
    // one width and then resized shows the other's side menu.
    void mainPages_data()
    {
        // "shownAt" is the width at the first show and "width" the one all checks apply to; where
        // they are equal the window is not resized. The row names matter as well, because
        // mainPages() picks its steps by their endings.
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("shownAt");
        QTest::addColumn<QStringList>("texts");
        // Expected in rows that end up wide, where the menu is docked. A narrow window hides it,
        // so the rows with a final width of 500 leave these texts out.
        const QStringList menu{"Osmirandel", "Assinaturas",   "Certificados",
                               "Tokenizar",  "Como Funciona", "Configurações"};
        const QStringList history{"\uE815 Assinaturas", "contrato.pdf", "Assinar"};
        QTest::newRow("history") << "Historico.qml" << 776 << 776
                                 << menu
                                        + QStringList{"\uE815 Assinaturas", "contrato.pdf", "Assinado por: Maria Souza",
                                                      "Assinar"};
        QTest::newRow("history-narrow") << "Historico.qml" << 500 << 500 << history;
        // Shown at 500 and then widened to 776: the menu starts hidden and has to be docked at the
        // end, so its texts are expected again.
        QTest::newRow("history-widened") << "Historico.qml" << 776 << 500 << menu + history;
        QTest::newRow("history-narrowed") << "Historico.qml" << 500 << 776 << history;
        QTest::newRow("certificates") << "Certificados.qml" << 776 << 776
                                      << menu
                                             + QStringList{"\uF2C3 Certificados", "Maria Souza",
                                                           "A1 - validade: 31/12/2030", "BIRDID - validade: 31/12/2030",
                                                           "Importar"};
        // The ending "empty" keeps mainPages() from adding records, which is what brings up the
        // invitation to import.
        QTest::newRow("certificates-empty")
            << "Certificados.qml" << 776 << 776 << QStringList{"Importe um certificado clicando no botão abaixo"};
        QTest::newRow("settings") << "Configuracoes.qml" << 776 << 776
                                  << menu
                                         + QStringList{"\uE806 Configurações ", "Política de senhas", "Esquecer senha",
                                                       "Histórico de assinaturas", "Limpar histórico"};
        QTest::newRow("settings-end") << "Configuracoes.qml" << 776 << 776
                                      << QStringList{"Atualização do Aplicativo", "Verificar agora",
                                                     "Informações avançadas do aplicativo",
                                                     "Versão do aplicativo, componentes usados, etc.",
                                                     "Configurações Avançadas"};
        QTest::newRow("settings-advanced") << "Configuracoes.qml" << 776 << 776
                                           << QStringList{"Endereço de servidor",
                                                          "Restaurar padrão",
                                                          "Exibir tokenização",
                                                          "Uso apenas em sistemas parceiros",
                                                          "Servidor de Proxy",
                                                          "Usar configurações do sistema",
                                                          "Autenticação de Proxy",
                                                          "Logs de Depuração",
                                                          "Deseja habilitar logs de depuração?"};
        QTest::newRow("one-time-password")
            << "Tokenizar.qml" << 776 << 776
            << menu + QStringList{"\uF2C1 Selecione o certificado para tokenizar", "Maria Souza"};
        QTest::newRow("one-time-password-code")
            << "Tokenizar.qml" << 776 << 776
            << QStringList{"\uF2C1 Certificado",        "Token OTP",           "segundos",    "Maria Souza",
                           "A1 - validade: 31/12/2030", "Acesso válido até: ", "Cancelar OTP"};
    }

    void mainPages()
    {
        QFETCH(QString, page);
        QFETCH(int, width);
        QFETCH(int, shownAt);
        QFETCH(QStringList, texts);
        // The row's name steers the test: "empty" adds no data, "code" sets a one-time password,
        // "advanced" and "end" scroll the settings. It is also the picture's file name, so
        // renaming a row can change what is tested.
        const QString tag = QTest::currentDataTag();
        if (!tag.endsWith("empty")) {
            addCertificate("0A1B", "Maria Souza", "A1");
            addCertificate("0C2D", "Nuvem Souza", "HSM");
            m_context->certificates().loadAll();
            m_context->certificates().stopTimer();
            m_context->history().addNew("ZEP", "contrato.pdf", "Assinado por: Maria Souza");
        }
        // The encoded text is the certificate that addCertificate() made for serial 0A1B, so the
        // password belongs to the first record, whose name and type the page must then show. It is
        // set before the window shows, so the page finds it when it is built.
        if (tag.endsWith("code"))
            Config::instance()->setTotpInfo("JBSWY3DPEHPK3PXP", "300", QByteArray("MIIB0A1B").toBase64(), "A1",
                                            "codigo");
        // Set before the show, so that the first frame is already laid out at this width.
        window()->setWidth(shownAt);
        // Where the page and the side menu stand in each frame the window
        // draws, from the first frame that shows the header on.
        QVector<QPair<qreal, qreal>> menuInFrames;
        // The connection's context object. The lambda writes to menuInFrames by reference, and
        // this object, declared after it, is destroyed first and cuts the connection, also when a
        // failed check returns early.
        QObject frames;
        // afterAnimating comes on the GUI thread just before the scene is handed over for drawing,
        // so the items can be read here and stand as that frame will show them.
        connect(window(), &QQuickWindow::afterAnimating, &frames, [this, &menuInFrames]() {
            auto *header = qobject_cast<QQuickItem *>(find("header"));
            if (header && header->window() && header->isVisible())
                menuInFrames.append({qobject_cast<QQuickItem *>(find("StackView"))->x(),
                                     find("sideMenu")->property("position").toReal()});
        });
        showAndWait();
        if (page == "Tokenizar.qml") {
            // The gate needs the operating system's identity prompt.
            Utils::instance()->pushView(page);
            QTRY_COMPARE(currentPage()->property("file").toString(), page);
        } else {
            openEntry(page);
        }
        // Stopped again because opening a page may have started it; a later tick could change the
        // list between the checks and the picture.
        m_context->certificates().stopTimer();
        if (shownAt != width) {
            // Resized after the page is open, so that the switch between the two layouts happens
            // on a live page. Under X the new size comes back as an event, and width() follows it
            // then.
            window()->setWidth(width);
            QTRY_COMPARE(window()->width(), width);
        }
        if (tag.endsWith("advanced")) {
            // Emits the button's signal directly, so the button need not be in view as it would
            // for a mouse click.
            QMetaObject::invokeMethod(find("advancedButton"), "clicked");
            auto *flickable = currentPage()->property("contentItem").value<QObject *>();
            // The scroll position is worked out from the content's height, so the advanced part
            // must have been added first. A height above 600 also keeps the subtraction below
            // positive.
            QTRY_VERIFY(flickable->property("contentHeight").toDouble() > 600);
            // 380 is the height of the page area checked further down, 480 - 60 - 40. A content of
            // 1000 is scrolled to 620, which leaves its last 380 in view.
            flickable->setProperty("contentY", flickable->property("contentHeight").toDouble() - 380);
        } else if (tag.endsWith("end")) {
            auto *flickable = currentPage()->property("contentItem").value<QObject *>();
            // Content shorter than the view would give a negative position: 300 in a view of 380
            // makes -80, which max() turns into 0.
            flickable->setProperty("contentY", std::max(0.0, flickable->property("contentHeight").toDouble()
                                                                 - flickable->property("height").toDouble()));
        }
        // A window manager has placed the window once its frame is around it.
        if (m_windowManager != "none")
            QTRY_VERIFY(!window()->frameMargins().isNull());
        // The grab below reads the screen: a frame drawn after the last change.
        QVERIFY2(m_frames->waitForFrame(), "no frame drawn after the last change");

        // The test sets widths alone, so the height of 480 is the window's own and must survive
        // the window manager and the resize.
        QCOMPARE(window()->size(), QSize(width, 480));
        QCOMPARE(window()->minimumSize(), QSize(300, 350));
        auto *header = qobject_cast<QQuickItem *>(find("header"));
        QCOMPARE(header->height(), 60.0);
        auto *stack = qobject_cast<QQuickItem *>(find("StackView"));
        // The width at which the layout changes: 500 falls below it and 776 above, so the rows
        // cover both sides. The menu then takes the 210 on the left, and the button that opens it
        // is hidden.
        const bool wide = width >= 550;
        QCOMPARE(stack->x(), wide ? 210.0 : 0.0);
        QCOMPARE(stack->height(), 480.0 - 60 - 40);
        QCOMPARE(find("menuButton")->property("visible").toBool(), !wide);
        // In every frame drawn, the menu is docked beside a page that leaves
        // it room, and out of sight above a page that fills the width.
        QStringList drawn;
        bool menuMatchesPage = true;
        for (const auto &frame : qAsConst(menuInFrames)) {
            drawn << QString("%1:%2").arg(frame.first).arg(frame.second);
            // A page at x 210 requires the menu fully out, at position 1; any other x requires 0.
            // So "210:1" and "0:0" pass, while "210:0.5", a menu still sliding in beside a docked
            // page, fails. One bad frame keeps the result false.
            menuMatchesPage = menuMatchesPage && frame.second == (frame.first == 210 ? 1 : 0);
        }
        // The loop leaves menuMatchesPage true when no frame was recorded, so an empty list has to
        // fail by itself.
        QVERIFY(!menuInFrames.isEmpty());
        QVERIFY2(menuMatchesPage, qPrintable("page x and side menu position in the frames drawn: " + drawn.join(" ")));

        const QPixmap shot = window()->screen()->grabWindow(window()->winId());
        // A pixmap's size is in device pixels, so this equality, like the pixel positions below,
        // relies on a scale factor of 1.
        QCOMPARE(shot.size(), QSize(width, 480));
        QVERIFY(shot.save(m_shots + "/" + tag + ".png"));
        const QImage image = shot.toImage();
        // The docked menu's background, and the page beside it.
        if (wide)
            QCOMPARE(image.pixelColor(100, 380).name(), QString("#fafafa"));
        QVERIFY(image.pixelColor(wide ? 400 : 250, 300) != image.pixelColor(100, 380) || !wide);

        // Comes after the picture is saved, so a missing text still leaves an image to look at.
        // The message searches again, and so lists what is missing at the moment of failure.
        QTRY_VERIFY2(ScreenCheck::unseenTexts(window(), texts).isEmpty(),
                     qPrintable(ScreenCheck::unseenTexts(window(), texts).join("\n")));
        // Config outlives the test and init() does not touch this entry; without the reset a later
        // row would start with the password still set.
        Config::instance()->setTotpInfo(QString(), QString(), QString(), QString(), QString());
    }

    // The dialogs of the pages as a user sees them in the window: each text
    // whole, inside the window and over nothing, line breaks kept, and the
    // buttons in the brand colour; each photographed.
    void pageDialogs_data()
    {
        // "dialog" and "buttons" hold objectNames from the QML, while "texts" holds what must be
        // readable on the screen. The row's name goes into the picture's file name.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("buttons");
        const QStringList both{"acceptButton", "rejectButton"};
        const QStringList accept{"acceptButton"};
        QTest::newRow("history-clear") << "Historico.qml"
                                       << "clearConfirmation"
                                       << QStringList{"Aviso",
                                                      "Tem certeza que deseja limpar o histórico de assinaturas?",
                                                      "Sim", "Não"}
                                       << both;
        QTest::newRow("certificate-type") << "Certificados.qml"
                                          << "chooseCertTypePopup"
                                          << QStringList{"Importação",
                                                         "Deseja importar certificado armazenado em",
                                                         "Nuvem",
                                                         "Arquivo (.p12 ou .pfx)",
                                                         "Token ou smartcard",
                                                         "Avançar",
                                                         "Cancelar"}
                                          << both;
        QTest::newRow("provider") << "Certificados.qml"
                                  << "chooseHsmPopup"
                                  << QStringList{"Importação", "Escolha o PSC do seu certificado", "BirdID", "Avançar",
                                                 "Cancelar"}
                                  << both;
        QTest::newRow("token-notice")
            << "Certificados.qml"
            << "tokenSmartCardInfo"
            << QStringList{"Importação Token ou SmartCard",
                           "Certificados em Token ou SmartCard não precisam ser importados, basta inseri-los para que "
                           "sejam reconhecidos",
                           "Ok"}
            << accept;
        // The empty list means that no button's colour is checked here; "Excluir" and "Ok" are
        // looked for as texts.
        QTest::newRow("certificate-details") << "Certificados.qml"
                                             << "certificateInfoDialog" << QStringList{"Detalhes do certificado",
                                                                                       "Nome:",
                                                                                       "Nuvem Souza",
                                                                                       "CPF/CNPJ:",
                                                                                       "12345678901",
                                                                                       "Tipo:",
                                                                                       "HSM",
                                                                                       "Excluir",
                                                                                       "Ok"}
                                             << QStringList();
        // The line break at the end is part of the expected text, and the question after it is a
        // text of its own.
        QTest::newRow("policy-warning")
            << "Configuracoes.qml"
            << "changePasswordPolicyWarning"
            << QStringList{"Ao alterar a política de senha as senhas salvas serão esquecidas.\n",
                           "Deseja alterar mesmo assim?", "Sim", "Não"}
            << both;
        QTest::newRow("host") << "Configuracoes.qml"
                              << "hostDialog"
                              << QStringList{"Endereço de Servidor",
                                             "Indique o endereço do servidor alternativo\nNão pode estar vazio", "Ok",
                                             "Cancelar"}
                              << both;
        QTest::newRow("proxy") << "Configuracoes.qml"
                               << "proxyHostDialog"
                               << QStringList{"Endereço de Servidor do Proxy",
                                              "Utilizar configurações do sistema",
                                              "Utilizar configurações manuais",
                                              "Host:",
                                              "Porta:",
                                              "Ok",
                                              "Cancelar"}
                               << both;
        QTest::newRow("proxy-user") << "Configuracoes.qml"
                                    << "proxyUsernameDialog"
                                    << QStringList{"Autenticação de Proxy", "Usuário:", "Senha:", "Ok", "Cancelar"}
                                    << both;
        QTest::newRow("otp") << "Configuracoes.qml"
                             << "otpDialog"
                             << QStringList{"Exibir tokenização", "Deseja ativar esta opção?", "Sim", "Não"} << both;
        QTest::newRow("update") << "Configuracoes.qml"
                                << "updateConfigDialog"
                                << QStringList{"Atualização do Aplicativo",
                                               "Desabilitar atualização",
                                               "Atualizar após confirmação",
                                               "Atualizar automaticamente",
                                               "Confirmar",
                                               "Cancelar"}
                                << both;
        QTest::newRow("info") << "Configuracoes.qml"
                              << "infoDialog"
                              << QStringList{"Informações avançadas do Aplicativo",
                                             "Informações do sistema operacional:",
                                             "Edição:",
                                             "Kernel:",
                                             "Informações do cartão:",
                                             "Ok"}
                              << accept;
    }

    void pageDialogs()
    {
        QFETCH(QString, page);
        QFETCH(QString, dialog);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, buttons);
        // The certificate details need this record: the name, number and type passed to
        // showDetails() below repeat its values.
        addCertificate("0C2D", "Nuvem Souza", "HSM");
        m_context->certificates().loadAll();
        m_context->certificates().stopTimer();
        showAndWait();
        openEntry(page);
        m_context->certificates().stopTimer();
        // Searched below the current page, so openEntry() must have finished first. A null result
        // fails with the dialog's name in the message.
        QObject *shown = PopupHelper::findBelow(currentPage(), dialog);
        QVERIFY2(shown, qPrintable(dialog));
        // This dialog shows values handed to it, so it is opened through the page's showDetails(),
        // whose arguments go by position. The others need no data and are opened by their own
        // open().
        if (dialog == "certificateInfoDialog")
            QMetaObject::invokeMethod(currentPage(), "showDetails", Q_ARG(QVariant, 0), Q_ARG(QVariant, "Nuvem Souza"),
                                      Q_ARG(QVariant, "12345678901"), Q_ARG(QVariant, "AC TESTE"),
                                      Q_ARG(QVariant, "HSM"), Q_ARG(QVariant, "0C2D"),
                                      Q_ARG(QVariant, "31/12/2030 23:59:00"), Q_ARG(QVariant, true),
                                      Q_ARG(QVariant, false));
        else
            QVERIFY(QMetaObject::invokeMethod(shown, "open"));
        QTRY_VERIFY(shown->property("opened").toBool());
        // A dialog still fading in blends with what lies behind it, and its buttons would not
        // match the expected colour.
        QTRY_COMPARE(shown->property("opacity").toReal(), 1.0);

        auto *content = shown->property("contentItem").value<QQuickItem *>();
        // The faults are collected instead of failing on the spot, so that the picture below is
        // saved before the verdict.
        const QStringList faults = ScreenCheck::faultsOnceSettled(window(), texts, content, buttons, QColor("#104858"));
        // The picture is kept either way.
        QVERIFY(window()
                    ->screen()
                    ->grabWindow(window()->winId())
                    .save(m_shots + "/dialog-" + QTest::currentDataTag() + ".png"));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    }
};

// The home is set before the application or any test code can read it. With "openbox" the path
// gets the ending "-openbox"; with the variable unset it ends in a bare "-", although the pictures
// then go to "none".
int main(int argc, char **argv)
{
    // One home per window manager: the two runs may go at once.
    qputenv("SIGNER_ZEP_HOME", qgetenv("SIGNER_ZEP_HOME") + "-" + qgetenv("OSM_WINDOW_MANAGER"));
    // Qt requires this attribute to be set before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Declared after the application and so destroyed before it, together with the engine and
    // windows it may still own.
    ScreensTest test;
    // The number of failed test functions becomes the exit status, so 0 means that none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screens.moc"
