/*
 * Loads the main window's dialogs and certificate list, one small QML scene per test, and checks
 * their texts, colours, sizes and signals. Host wraps a QML snippet in a real window, after which
 * tests reach its parts by object name, set properties and press buttons. C++ objects such as the
 * certificate model or the import flow enter the scene as context properties, so they must outlive
 * the engine. One test goes through Utils instead, which is given the scene's engine for as long
 * as the test needs it.
 */
#include "app/apphooks.h"
#include "popuphelper.h"

#include "dao/certificatedao.h"
#include "models/certificadomodel.h"
#include "core/utils.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

// Stands where the import flow receives what the dialogs start.
class ImportFlowStandIn : public QObject
{
    Q_OBJECT
public:
    // Calls in order of arrival, booleans as 1 or 0: "importHsmCertificate Syn 0 1" means no
    // connection, with the token saved for signing.
    QStringList calls;
public slots:
    void importHsmCertificate(QString psc, bool connection, bool saveTokenForSign)
    {
        calls << QString("importHsmCertificate %1 %2 %3").arg(psc).arg(connection).arg(saveTokenForSign);
    }
    void importHsmCertificateStep4(int index, QString serial)
    {
        calls << QString("importHsmCertificateStep4 %1 %2").arg(index).arg(serial);
    }
};

// A window of the test's own holding the dialogs of the main window's pages.
class Host
{
public:
    // Owns the objects it loads, so the window pointer is valid only as long as this Host lives.
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;

    // The body is pasted inside the Window element, so it may hold several sibling dialogs that
    // refer to one another by id. Returns false when the QML does not load, when its root is not a
    // window, or when the window is never exposed; tests must stop then, as the other members use
    // the window directly.
    bool load(const QByteArray &body, const QList<QPair<QString, QObject *>> &context = {}, QSize size = {776, 480})
    {
        // Set before loading, because bindings such as "model: certificates" are evaluated while
        // the objects are being created.
        for (const auto &property : context)
            engine.rootContext()->setContextProperty(property.first, property.second);
        engine.loadData("import QtQuick 2.15\nimport QtQuick.Window 2.15\nimport QtQuick.Controls 2.15\n"
                        "import \"qrc:/qml/dialogs\"\n"
                        "Window {\n    visible: true\n    width: "
                            + QByteArray::number(size.width()) + "; height: " + QByteArray::number(size.height()) + "\n"
                            + body + "\n}\n",
                        QUrl("qrc:/tests/Host.qml"));
        // A syntax error or an unknown property in the body leaves no root object, and that is how
        // a failed load is noticed.
        if (engine.rootObjects().isEmpty())
            return false;
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        return window && QTest::qWaitForWindowExposed(window);
    }

    // Searches from the window first and then from its content item, as dialogs and visual items
    // need not hang in the same tree. Gives null when neither search finds the name.
    QObject *object(const QString &name) const
    {
        QObject *found = PopupHelper::findBelow(window, name);
        return found ? found : PopupHelper::findBelow(window->contentItem(), name);
    }
    QObject *below(const QString &dialog, const QString &name) const
    {
        return PopupHelper::findBelow(object(dialog), name);
    }
    // The name must belong to an object in the scene, since the result of the search is used
    // directly.
    QVariant property(const QString &name, const char *property) const { return object(name)->property(property); }
    bool open(const QString &dialog) const { return QMetaObject::invokeMethod(object(dialog), "open"); }
    bool isOpen(const QString &dialog) const { return property(dialog, "visible").toBool(); }
    // Triggers the button's clicked signal without mouse events, so position and overlap play no
    // part. A missing or hidden button gives false, because a person could not press it either.
    bool click(const QString &dialog, const QString &button) const
    {
        QObject *target = below(dialog, button);
        return target && target->property("visible").toBool() && QMetaObject::invokeMethod(target, "clicked");
    }
    // A missing item gives "<missing name>", so a wrong object name fails the comparison with a
    // readable message, even where an empty text is expected.
    QString text(const QString &dialog, const QString &name) const
    {
        QObject *target = below(dialog, name);
        return target ? target->property("text").toString() : QString("<missing %1>").arg(name);
    }
};

using namespace PopupHelper;

// The tests build their own Host, so a dialog begins in its initial state for each data row.
class DialogsTest : public QObject
{
    Q_OBJECT

    static CertificateDAO certificate(const QString &serial, const QString &name, const QString &type, int daysValid,
                                      const QString &psc = {}, bool connection = false, const QString &status = {})
    {
        CertificateDAO record;
        record.serial = serial;
        record.common_name = name;
        // Takes everything after the first colon: "ANA SOUZA:11111111111" gives "11111111111", and
        // a name without a colon gives an empty identifier.
        record.identifier = name.section(':', 1);
        record.issuer = "AC Teste";
        record.type = type;
        // Counted from today, so the expected texts never go out of date. A negative count gives a
        // certificate that has already ended: -3 is 10:00 three days ago.
        record.validity = QDateTime(QDate::currentDate().addDays(daysValid), QTime(10, 0));
        record.psc = psc;
        record.certificateConnection = connection;
        record.statusDescription = status;
        return record;
    }

    // Sends the characters one by one to the window, which passes them to the item holding the
    // focus; the wanted field must have the focus first.
    static void typeText(QWindow *window, const char *text)
    {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(window, *c);
    }

    // Has to count from today just as certificate() does, and to use the list's date format, or
    // the expected detail texts would not match.
    static QString day(int daysFromNow) { return QDate::currentDate().addDays(daysFromNow).toString("dd/MM/yyyy"); }

private slots:
    // A page's password dialog is used again after each answer: it must be
    // empty and show its own text every time it opens.
    void passwordDialogAnswers_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("button");
        // What the dialog must emit. An empty list means that nothing was sent, while a list
        // holding one empty string means that an empty password was sent.
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("info");
        QTest::addColumn<bool>("open");
        const QString own = "Cadastre a senha";
        // One character short of the minimum of eight. Both fields are equal, so the length alone
        // can cause the refusal.
        QTest::newRow("new, seven characters")
            << true << "1234567"
            << "1234567"
            << "acceptButton" << QStringList() << "A senha precisa ter no mínimo 8 dígitos!" << true;
        // Long enough and different only in the last character, so the comparison alone can cause
        // the refusal.
        QTest::newRow("new, different") << true << "12345678"
                                        << "12345670"
                                        << "acceptButton" << QStringList() << "As senhas precisam ser iguais!" << true;
        QTest::newRow("new, eight equal") << true << "12345678"
                                          << "12345678"
                                          << "acceptButton" << QStringList{"12345678"} << own << false;
        // When an existing password is asked for, no minimum applies: even an empty one is sent,
        // once.
        QTest::newRow("asked, empty") << false << ""
                                      << ""
                                      << "acceptButton" << QStringList{""} << own << false;
        QTest::newRow("asked, short") << false << "123"
                                      << ""
                                      << "acceptButton" << QStringList{"123"} << own << false;
        // The two fields do not match, yet no error text may appear, because rejecting skips the
        // checks.
        QTest::newRow("new, rejected") << true << "12345678"
                                       << "1234"
                                       << "rejectButton" << QStringList() << own << false;
        QTest::newRow("asked, rejected") << false << "segredo"
                                         << ""
                                         << "rejectButton" << QStringList() << own << false;
    }

    void passwordDialogAnswers()
    {
        QFETCH(bool, confirm);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, button);
        QFETCH(QStringList, sent);
        QFETCH(QString, info);
        QFETCH(bool, open);

        Host host;
        QVERIFY(host.load("AskPasswordDialog { objectName: 'password'; infoText: 'Cadastre a senha'; confirm: "
                          + QByteArray(confirm ? "true" : "false") + " }"));
        // The signal is declared in QML, so it is named by its text signature. The spy has to be
        // attached before the click to see the emission.
        QSignalSpy sends(host.object("password"), SIGNAL(send(QString, bool)));
        QVERIFY(host.open("password"));
        host.below("password", "passwordField")->setProperty("text", first);
        // Filled in both modes; when only asking for a password the rows leave it empty, and that
        // must not count as a mismatch.
        host.below("password", "confirmField")->setProperty("text", second);
        QVERIFY(host.click("password", button));

        QStringList passwords;
        for (const auto &arguments : sends) {
            passwords << arguments.at(0).toString();
            QCOMPARE(arguments.at(1).toBool(), false);
        }
        QCOMPARE(passwords, sent);
        QCOMPARE(host.text("password", "infoText"), info);
        QCOMPARE(host.isOpen("password"), open);
        // Still being open at this point means that the password was refused. The message must
        // then be red, and the reset checked below applies only to a dialog that has closed.
        if (open) {
            QCOMPARE(host.below("password", "infoText")->property("color").value<QColor>(), QColor("#ea4335"));
            return;
        }
        // Nothing typed waits for the next prompt.
        QCOMPARE(host.text("password", "passwordField"), QString());
        QCOMPARE(host.text("password", "confirmField"), QString());
        QCOMPARE(host.below("password", "infoText")->property("color").value<QColor>(), QColor("black"));
    }

    void passwordDialogEnterKey_data()
    {
        QTest::addColumn<bool>("confirm");
        // Signals expected after the first Return. With a confirmation field that key only moves
        // the focus, so the count stays 0 until the second field is confirmed.
        QTest::addColumn<int>("sends");
        QTest::newRow("new password: on to the confirmation") << true << 0;
        QTest::newRow("asked password: accepted") << false << 1;
    }

    void passwordDialogEnterKey()
    {
        QFETCH(bool, confirm);
        QFETCH(int, sends);
        Host host;
        const QByteArray mode = confirm ? "true" : "false";
        QVERIFY(host.load("AskPasswordDialog { objectName: 'password'; confirm: " + mode + " }"));
        QSignalSpy spy(host.object("password"), SIGNAL(send(QString, bool)));
        QVERIFY(host.open("password"));
        QObject *field = host.below("password", "passwordField");
        // Opening a dialog does not give the field its focus at once, and keys typed before that
        // would be lost.
        QTRY_VERIFY(field->property("activeFocus").toBool());
        typeText(host.window, "12345678");
        QTest::keyClick(host.window, Qt::Key_Return);
        QCOMPARE(spy.count(), sends);
        // The confirmation field must hold the focus exactly when the dialog asks for a new
        // password.
        QCOMPARE(host.below("password", "confirmField")->property("activeFocus").toBool(), confirm);
        if (confirm) {
            typeText(host.window, "12345678");
            // Uses the keypad's Enter where the first field got Return, so both keys are covered.
            QTest::keyClick(host.window, Qt::Key_Enter);
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.first().at(0).toString(), QString("12345678"));
        }
    }

    // Rows of the certificate list on a real certificate model.
    void certificateListRows_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("identifier");
        // Name and icon share this colour. The red value also marks the expired row for the check
        // of the validity argument further down.
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("separator");
        QTest::newRow("usable software certificate") << 0 << "ANA SOUZA:11111111111"
                                                     << "A1 - validade: " + day(100) << "11111111111"
                                                     << "#000000" << false;
        // The status text is added to the name, and the detail shows the provider instead of the
        // type HSM.
        QTest::newRow("expired cloud certificate") << 1 << "BETO LIMA:22222222222 - Expirado"
                                                   << "VIDAAS - validade: " + day(-3) << "22222222222"
                                                   << "#ea4335" << true;
        // The connection flag adds "Conectado" after the date and turns the row green.
        QTest::newRow("connected cloud certificate") << 2 << "CAIO REIS:33333333333"
                                                     << "BIRDID - validade: " + day(20) + " - Conectado"
                                                     << "33333333333"
                                                     << "#0e7b0d" << true;
        QTest::newRow("token certificate") << 3 << "DORA MELO:44444444444"
                                           << "A3 - validade: " + day(300) << "44444444444"
                                           << "#000000" << true;
    }

    void certificateListRows()
    {
        QFETCH(int, row);
        QFETCH(QString, name);
        QFETCH(QString, detail);
        QFETCH(QString, identifier);
        QFETCH(QString, colour);
        QFETCH(bool, separator);

        // Declared before the host and so destroyed after it, since the QML list goes on referring
        // to the model until the engine is gone.
        CertificadoModel model;
        model.stopTimer();
        // The positions here are the row numbers used in the data table, so both must change
        // together.
        model.appendCertificates({certificate("01", "ANA SOUZA:11111111111", "A1", 100),
                                  certificate("02", "BETO LIMA:22222222222", "HSM", -3, "VIDAAS", false, "Expirado"),
                                  certificate("03", "CAIO REIS:33333333333", "HSM", 20, "BIRDID", true),
                                  certificate("04", "DORA MELO:44444444444", "A3", 300)});
        Host host;
        QVERIFY(host.load("CertficadosList { objectName: 'list'; anchors.fill: parent; model: certificates }",
                          {{"certificates", &model}}));
        const QString rowName = "certificateRow" + QString::number(row);
        QTRY_VERIFY(host.below("list", rowName));
        QObject *delegate = host.below("list", rowName);
        // Looks below this one delegate, because the object names repeat in every row and a search
        // from the list could find another row's text.
        auto text = [&](const char *name) { return findBelow(delegate, name)->property("text").toString(); };
        QCOMPARE(text("nameText"), name);
        QCOMPARE(text("detailText"), detail);
        QCOMPARE(text("identifierText"), identifier);
        QCOMPARE(findBelow(delegate, "nameText")->property("color").value<QColor>(), QColor(colour));
        QCOMPARE(findBelow(delegate, "icon")->property("color").value<QColor>(), QColor(colour));
        QCOMPARE(findBelow(delegate, "separator")->property("visible").toBool(), separator);
        // The token certificate takes two row heights, 110 instead of 55.
        QCOMPARE(delegate->property("height").toInt(), row == 3 ? 110 : 55);

        QSignalSpy clicks(host.object("list"),
                          SIGNAL(clicked(int, QString, QString, QString, QString, QString, QString, bool, bool)));
        QVERIFY(mouseClick(host.window, delegate));
        QCOMPARE(clicks.count(), 1);
        // The click is compared with what the model returns for the row and not with literals, so
        // the list has to pass on the model's own values in the right argument positions.
        const QVariantMap expected = model.get(row);
        const QList<QVariant> arguments = clicks.first();
        QCOMPARE(arguments.at(0).toInt(), row);
        QCOMPARE(arguments.at(1).toString(), expected.value("name").toString());
        QCOMPARE(arguments.at(4).toString(), expected.value("type").toString());
        QCOMPARE(arguments.at(5).toString(), expected.value("serial").toString());
        QCOMPARE(arguments.at(6).toString(), expected.value("validity").toString());
        // The first flag tells whether the certificate is still valid: false for the red row
        // alone.
        QCOMPARE(arguments.at(7).toBool(), colour != "#ea4335");
        // The second flag is the connection state, set only for the certificate in row 2.
        QCOMPARE(arguments.at(8).toBool(), row == 2);
    }

    // The one-time-password page's use: token rows left out, no separators,
    // the chosen row framed.
    void certificateListForOneTimePasswords()
    {
        CertificadoModel model;
        model.stopTimer();
        // The token certificate sits in the middle, so the test shows that leaving it out does not
        // renumber the rows after it: the selected index 2 is still the third entry of the model.
        model.appendCertificates({certificate("01", "ANA SOUZA:11111111111", "A1", 100),
                                  certificate("04", "DORA MELO:44444444444", "A3", 300),
                                  certificate("03", "CAIO REIS:33333333333", "HSM", 20, "BIRDID")});
        Host host;
        QVERIFY(host.load("CertficadosList { objectName: 'list'; anchors.fill: parent; model: certificates;"
                          " isTokenizar: true; itemSelectedTokenizar: 2 }",
                          {{"certificates", &model}}));
        QTRY_VERIFY(host.below("list", "certificateRow2"));
        for (int row = 0; row < 3; ++row) {
            QObject *delegate = host.below("list", "certificateRow" + QString::number(row));
            QCOMPARE(delegate->property("visible").toBool(), row != 1);
            QCOMPARE(findBelow(delegate, "separator")->property("visible").toBool(), false);
            QCOMPARE(findBelow(delegate, "selectionBorder")->property("visible").toBool(), row == 2);
        }
        // A hidden row has to give up its height as well, or a gap would stay between its
        // neighbours.
        QCOMPARE(host.below("list", "certificateRow1")->property("height").toInt(), 0);
    }

    void certificateDetails_data()
    {
        // The name of the QML type itself, which is pasted into the scene's source.
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("valid");
        // Whether the details offer to remove the certificate. The rows tie this to the cloud type
        // and not to validity, as an expired cloud certificate can still be removed.
        QTest::addColumn<bool>("removal");
        QTest::newRow("software certificate") << "CertificadoInfoDialog"
                                              << "A1" << true << false;
        QTest::newRow("cloud certificate") << "CertificadoInfoDialog"
                                           << "HSM" << true << true;
        QTest::newRow("expired cloud certificate") << "CertificadoInfoDialog"
                                                   << "HSM" << false << true;
        QTest::newRow("token certificate, details only") << "CertificadoInfoDialogToken"
                                                         << "A3" << true << false;
    }

    void certificateDetails()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, type);
        QFETCH(bool, valid);
        QFETCH(bool, removal);
        Host host;
        // removalConfirmation is written only for CertificadoInfoDialog, because assigning a
        // property that a QML type does not declare makes the whole load fail. The confirmation
        // dialog is in the scene for every row, so it can also be checked that it stays closed.
        QVERIFY(host.load(dialog.toUtf8()
                          + " { objectName: 'details'; certName: 'ANA SOUZA:11111111111'; issuer: 'AC Teste';"
                            " serial: '0A1B'; validity: '01/02/2031 10:00:00'; type: '"
                          + type.toUtf8() + "'; valid: " + (valid ? "true" : "false")
                          + (dialog == "CertificadoInfoDialog" ? "; removalConfirmation: confirmation" : "")
                          + " }\nWarningDialog { id: confirmation; objectName: 'confirmation';"
                            " visibleButtonReject: true; warningText: 'Remover o certificado?' }"));
        QVERIFY(host.open("details"));
        QCOMPARE(host.text("details", "titleText"), QString("Detalhes do certificado"));
        // Rows are fetched first and searched for "value" afterwards, as that name is used inside
        // several of them.
        auto row = [&](const char *name) { return host.below("details", name); };
        QCOMPARE(findBelow(row("nameRow"), "value")->property("text").toString(), QString("ANA SOUZA:11111111111"));
        // The dialog gets no identifier here, and the row for it must not show as an empty line.
        QVERIFY(!row("identifierRow")->property("visible").toBool());
        QCOMPARE(findBelow(row("typeRow"), "value")->property("text").toString(), type);
        QCOMPARE(findBelow(row("validityRow"), "value")->property("color").value<QColor>(),
                 QColor(valid ? "#000000" : "#ea4335"));
        // The dialog's reject button serves as the removal button, so it is visible only where
        // removal is offered.
        QObject *remove = host.below("details", "rejectButton");
        QCOMPARE(remove->property("visible").toBool(), removal);
        if (!removal) {
            QVERIFY(host.click("details", "acceptButton"));
            QVERIFY(!host.isOpen("details"));
            QVERIFY(!host.isOpen("confirmation"));
            return;
        }
        QCOMPARE(remove->property("text").toString(), QString("Excluir"));
        QVERIFY(host.click("details", "rejectButton"));
        // The details have to close before the question is answered; the certificate's fate is
        // left to the confirmation dialog.
        QVERIFY(!host.isOpen("details"));
        QVERIFY(host.isOpen("confirmation"));
        QCOMPARE(host.property("confirmation", "isConnectionCertificate").toBool(), false);
    }

    // Where the type choice leads, in the certificates page's import and in
    // the connection window's mode.
    void certificateTypeChoice_data()
    {
        QTest::addColumn<bool>("connection");
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("stays");
        // Object name of the target that must be showing afterwards. The empty name matches none
        // of them, so then all three must stay closed.
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("onHSM");
        QTest::newRow("import, nothing chosen") << false << "" << true << "" << false;
        QTest::newRow("import, cloud") << false << "cloudOption" << false << "providers" << false;
        QTest::newRow("import, file") << false << "fileOption" << false << "fileDialog" << false;
        QTest::newRow("import, token") << false << "tokenOption" << false << "tokenNotice" << false;
        QTest::newRow("connection, nothing chosen") << true << "" << true << "" << false;
        // Opens nothing by itself: the choice is only noted in onHSM. There is no row for a token
        // in this mode, since that option is hidden.
        QTest::newRow("connection, cloud") << true << "cloudOption" << false << "" << true;
        QTest::newRow("connection, file") << true << "fileOption" << false << "fileDialog" << false;
    }

    void certificateTypeChoice()
    {
        QFETCH(bool, connection);
        QFETCH(QString, option);
        QFETCH(bool, stays);
        QFETCH(QString, opened);
        QFETCH(bool, onHSM);
        Host host;
        // One flag sets both tokenSmartCardActive and isConnectionCertificate, so the titles and
        // the token option are tested for these two combinations only.
        const QByteArray mode = connection ? "true" : "false";
        // The file dialog is a plain object with just a visible property and an open function, so
        // opening it can be checked like the others without a system dialog appearing.
        QVERIFY(host.load("ChooseCertType { objectName: 'type'; hsmChoice: providers;"
                          " certificateFileDialog: fileDialog; tokenNotice: tokenNotice;"
                          " tokenSmartCardActive: "
                          + mode + "; isConnectionCertificate: " + mode
                          + " }\n"
                            "ChooseHsm { id: providers; objectName: 'providers' }\n"
                            "WarningDialog { id: tokenNotice; objectName: 'tokenNotice' }\n"
                            "QtObject { id: fileDialog; objectName: 'fileDialog'; property bool visible: false;"
                            " function open() { visible = true } }"));
        QVERIFY(host.open("type"));
        QCOMPARE(host.text("type", "titleText"), QString(connection ? "Conexão" : "Importação"));
        QCOMPARE(host.text("type", "bodyText"), QString(connection ? "Deseja conectar certificado armazenado em"
                                                                   : "Deseja importar certificado armazenado em"));
        QVERIFY(host.below("type", "cloudOption")->property("visible").toBool());
        QVERIFY(host.below("type", "fileOption")->property("visible").toBool()); // Linux
        // A token can be imported but not connected, so the option is offered in the import only.
        QCOMPARE(host.below("type", "tokenOption")->property("visible").toBool(), !connection);

        if (!option.isEmpty())
            host.below("type", option)->setProperty("checked", true);
        QVERIFY(host.click("type", "acceptButton"));
        QCOMPARE(host.isOpen("type"), stays);
        QCOMPARE(host.property("type", "onHSM").toBool(), onHSM);
        // Checks all three targets each time, so a choice that opened a second dialog besides the
        // right one would fail.
        for (const QString target : {"providers", "fileDialog", "tokenNotice"})
            QCOMPARE(host.property(target, "visible").toBool(), target == opened);
    }

    void providerChoice_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("connection");
        QTest::addColumn<QStringList>("calls");
        // "0 1" is connection off and saveTokenForSign on, which goes with signBelow being true in
        // the scene.
        QTest::newRow("import, first provider") << 0 << false << QStringList{"importHsmCertificate BirdID 0 1"};
        QTest::newRow("import, last provider") << 6 << false << QStringList{"importHsmCertificate Syn 0 1"};
        // Accepting must call nothing in the flow here; the provider can be read from choiceHSM
        // afterwards.
        QTest::newRow("connection: recorded only") << 3 << true << QStringList();
    }

    void providerChoice()
    {
        QFETCH(int, index);
        QFETCH(bool, connection);
        QFETCH(QStringList, calls);
        ImportFlowStandIn flow;
        Host host;
        // The dialog reaches the flow through the context name importFlow, so the name given here
        // must match the one used in its QML.
        QVERIFY(host.load("ChooseHsm { objectName: 'providers'; signBelow: true; certificateConnection: "
                              + QByteArray(connection ? "true" : "false") + " }",
                          {{"importFlow", &flow}}));
        QVERIFY(host.open("providers"));
        QObject *combo = host.below("providers", "providerCombo");
        // The order matters, because the data rows choose by index: 0 is BirdID, 3 is VIDaaS and 6
        // is Syn.
        QCOMPARE(combo->property("model").toStringList(),
                 QStringList({"BirdID", "SerproID", "SafeID", "VIDaaS", "RemoteID", "DSCloud", "Syn"}));
        combo->setProperty("currentIndex", index);
        QVERIFY(host.click("providers", "acceptButton"));
        QVERIFY(!host.isOpen("providers"));
        QCOMPARE(host.property("providers", "choiceHSM").toString(), combo->property("currentText").toString());
        QCOMPARE(flow.calls, calls);

        // Second round on the same dialog: the log is emptied, so the final check sees only what
        // rejecting does.
        flow.calls.clear();
        QVERIFY(host.open("providers"));
        QVERIFY(host.click("providers", "rejectButton"));
        QVERIFY(!host.isOpen("providers"));
        QVERIFY(flow.calls.isEmpty());
    }

    // The import choice grows with its rows, stops at 500 (or the window)
    // and then scrolls.
    void importChoiceHeight_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<int>("height");
        QTest::newRow("one") << 1 << 600 << 1 * 55 + 130;
        // Six rows want 6 * 55 + 130 = 460, which still fits under the limit of 500. A seventh
        // would make it 515, so the next case is cut to 500.
        QTest::newRow("six") << 6 << 600 << 6 * 55 + 130;
        QTest::newRow("seven") << 7 << 600 << 500;
        QTest::newRow("twelve") << 12 << 600 << 500;
        // The window's height takes over as the limit: the six rows want 460, but a window 300
        // high leaves 280.
        QTest::newRow("small window") << 6 << 300 << 280;
    }

    void importChoiceHeight()
    {
        QFETCH(int, rows);
        QFETCH(int, windowHeight);
        QFETCH(int, height);
        CertificadoModel model;
        model.stopTimer();
        for (int i = 0; i < rows; ++i) {
            // Both places take the same number, so every row gets its own name and identifier: 3
            // gives "PESSOA 3:00000000003".
            const QString name = QString("PESSOA %1:0000000000%1").arg(i);
            model.appendCertificate(certificate(QString::number(i), name, "HSM", 9));
        }
        Host host;
        QVERIFY(host.load("ChooseCertToImport { id: chooseCertToImportPopup }",
                          {{"chooseCertToImportPopupModel", &model}}, QSize(776, windowHeight)));
        QVERIFY(host.open("chooseCertToImportPopup"));
        // Retried because the height follows from the rows, which are laid out only after the
        // dialog opens.
        QTRY_COMPARE(host.property("chooseCertToImportPopup", "height").toInt(), height);
        QCOMPARE(host.property("chooseCertToImportPopup", "width").toInt(), 400);
        QObject *list = host.below("chooseCertToImportPopup", "certificateList");
        const bool scrolls = list->property("contentHeight").toReal() > list->property("height").toReal();
        // Scrolling is expected exactly when the height was cut: twelve rows want 790 and get 500,
        // while six get all of their 460.
        QCOMPARE(scrolls, height < rows * 55 + 130);
    }

    // The bridge finds the main window's import choice, connects it to the
    // flow's next step and opens it; each import gets one answer per click.
    void importChoiceThroughTheBridge_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("calls");
        // Both the row number and its serial must arrive, so the next step gets the certificate
        // that was clicked and not just a position.
        QTest::newRow("second row") << 1 << QStringList{"importHsmCertificateStep4 1 0C2D"};
        QTest::newRow("cancelled") << -1 << QStringList();
    }

    void importChoiceThroughTheBridge()
    {
        QFETCH(int, row);
        QFETCH(QStringList, calls);
        CertificadoModel model;
        model.stopTimer();
        model.appendCertificates({certificate("0A1B", "ANA SOUZA:11111111111", "HSM", 9, "VIDAAS"),
                                  certificate("0C2D", "BETO LIMA:22222222222", "HSM", 9, "VIDAAS")});
        ImportFlowStandIn flow;
        Host host;
        QVERIFY(host.load("Item { anchors.fill: parent; ChooseCertToImport { id: chooseCertToImportPopup;"
                          " objectName: 'chooseCertToImportPopup' } }",
                          {{"chooseCertToImportPopupModel", &model}}));
        // The bridge finds the dialog through this engine, so it must be set before the dialog is
        // asked for.
        Utils::setEngine(&host.engine);
        // Done twice with the same flow, because showing the dialog connects it anew: a connection
        // surviving from the first import would log two calls for one click in the second.
        for (int import = 0; import < 2; ++import) {
            flow.calls.clear();
            Utils::instance()->showChooseCertToImport(&flow, SLOT(importHsmCertificateStep4(int, QString)));
            QVERIFY(host.isOpen("chooseCertToImportPopup"));
            QCOMPARE(host.text("chooseCertToImportPopup", "promptText"),
                     QString("Selecione o certificado que deseja importar"));
            if (row < 0) {
                QVERIFY(host.click("chooseCertToImportPopup", "cancelButton"));
            } else {
                // Looked up again in each round, since the list may build its rows anew when the
                // dialog reopens.
                QObject *delegate = nullptr;
                const QString rowName = "certificateRow" + QString::number(row);
                QTRY_VERIFY((delegate = host.below("chooseCertToImportPopup", rowName)));
                QVERIFY(mouseClick(host.window, delegate));
            }
            QVERIFY(!host.isOpen("chooseCertToImportPopup"));
            QCOMPARE(flow.calls, calls);
        }
        // Taken back before the host goes out of scope, as its engine is destroyed with it and
        // Utils must not keep the pointer.
        Utils::setEngine(nullptr);
    }

    void expiringWarningAnswer_data()
    {
        QTest::addColumn<bool>("never");
        QTest::newRow("warn again") << false;
        QTest::newRow("never again") << true;
    }

    void expiringWarningAnswer()
    {
        QFETCH(bool, never);
        Host host;
        QVERIFY(host.load("ExpiringWarningDialog { objectName: 'expiring'; serial: '0A1B' }"));
        QSignalSpy sends(host.object("expiring"), SIGNAL(send(QString, bool)));
        QVERIFY(host.open("expiring"));
        QCOMPARE(host.text("expiring", "titleText"), QString("Expiração de Certificado"));
        host.below("expiring", "neverAgainCheck")->setProperty("checked", never);
        QVERIFY(host.click("expiring", "acceptButton"));
        QVERIFY(!host.isOpen("expiring"));
        // The signal is sent for both answers. Its second argument carries the state of the box,
        // so the receiver has to look at it before switching a warning off.
        QCOMPARE(sends.count(), 1);
        QCOMPARE(sends.first().at(0).toString(), QString("0A1B"));
        QCOMPARE(sends.first().at(1).toBool(), never);
        // The box has to be cleared after the answer, or the next certificate shown in the same
        // dialog would start with its warning already refused.
        QVERIFY(!host.below("expiring", "neverAgainCheck")->property("checked").toBool());
    }

    // A page's own handler on a dialog button runs after the dialog's.
    void pageHandlersRunAfterTheDialogs()
    {
        Host host;
        // The handlers log the dialog's visibility along with their own name, so the list shows
        // two things at once: the order of the handlers and whether the dialog had already closed.
        QVERIFY(host.load("property var order: []\n"
                          "WarningDialog { id: warning; objectName: 'warning'; visibleButtonReject: true;"
                          " onConfirm: order.push('confirm ' + visible); onReject: order.push('reject ' + visible) }\n"
                          "Connections { target: warning.acceptButton;"
                          " function onClicked() { order.push('page accept') } }\n"
                          "Connections { target: warning.rejectedButton;"
                          " function onClicked() { order.push('page reject') } }"));
        QVERIFY(host.open("warning"));
        QCOMPARE(host.text("warning", "titleText"), QString("Aviso"));
        // No warningText is given, so the dialog must fall back to its general error message.
        QVERIFY(host.text("warning", "bodyText").contains("Erro desconhecido"));
        QVERIFY(host.click("warning", "acceptButton"));
        QVERIFY(host.open("warning"));
        QVERIFY(host.click("warning", "rejectButton"));
        // "confirm false" means that the dialog was hidden before its own handler ran; the page's
        // handler on the same button comes after that. Rejecting follows the same pattern.
        QCOMPARE(host.window->property("order").toStringList(),
                 QStringList({"confirm false", "page accept", "reject false", "page reject"}));
    }

    // Links in a dialog's text leave for the browser only when they are https.
    void warningLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://ajuda.example.com/certificados" << true;
        QTest::newRow("http") << "http://ajuda.example.com/" << false;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
    }

    void warningLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        // Has to exist before the link is activated, because its list of opened addresses is what
        // the test compares.
        SystemBrowser browser;
        Host host;
        // The link lands inside double quotes within a single-quoted QML string, so a new data row
        // must contain neither kind of quote.
        QVERIFY(host.load("WarningDialog { objectName: 'warning'; warningText: 'Acesse a <a href=\"" + link.toUtf8()
                          + "\">ajuda</a>' }"));
        QVERIFY(host.open("warning"));
        // Activates the link on the text item directly, without having to hit the word with the
        // mouse.
        QVERIFY(QMetaObject::invokeMethod(host.below("warning", "bodyText"), "linkActivated", Q_ARG(QString, link)));
        // An unwanted link must leave the list empty, while the https link must arrive once and
        // unchanged.
        QCOMPARE(browser.opened, opened ? QList<QUrl>{QUrl(link)} : QList<QUrl>());
    }
};

// The bridge is installed here as well, before any test runs, since the import choice is also
// opened through Utils.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installPopupBridge();
    DialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialogs.moc"
