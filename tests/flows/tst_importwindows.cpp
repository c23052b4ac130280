// The import flow with the real windows: the one-time-password page in the
// embedded web window, loaded from the behaving fake service, and the cloud
// import's choice dialog in a window of the test's own, as the certificates
// page holds it. Answered through the windows' QML objects.

#include "flowfixture.h"
#include "logcapture.h"
#include "popuphelper.h"
#include "testhome.h"
#include "zeptest.h"

#include "app/apphooks.h"
#include "certmaker.h"
#include "core/config.h"
#include "core/startup.h"
#include "core/utils.h"
#include "dao/certificatedao.h"
#include "flows/importflow.h"
#include "models/certificadomodel.h"
#include "network/conexaomodel.h"
#include "network/messagereceiver.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSqlQuery>
#include <QtTest>
#include <QtWebEngine/qtwebengineglobal.h>

using namespace PopupHelper;

namespace {

} // namespace

// Runs ImportFlow against a fake service and answers its windows as a user would, in two cases
// that share one service and one database handle. The first starts a one-time password for a
// catalogued certificate, lets the web window reach one of three endings, then compares the notice
// and the stored seed. The second puts two cloud certificates on offer, passes the browser's
// redirect back through MessageReceiver, clicks a row and reads the certificate table. init asks
// for a fresh home before every case and data row, so nothing should depend on what an earlier one
// stored.
class ImportWindowsTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    FakeService m_service;

private slots:
    void initTestCase() { QVERIFY(FlowFixture::prepare(m_service)); }

    void init()
    {
        QVERIFY(FlowFixture::freshHome(m_handle, m_service));
        LogCapture::clear();
    }

    void cleanup()
    {
        deleteAll();
        settle();
    }

    // How the page in the web window ends, and what the user then reads.
    void otpPage_data()
    {
        QTest::addColumn<QString>("ending"); // "link": the page ends at the application's link; "old": 426; "closed"
        // Title and text of the expected notice, joined by a bar as notices() returns them.
        QTest::addColumn<QString>("notice");
        // True where the seed must end up in the configuration; the other endings must leave it
        // empty.
        QTest::addColumn<bool>("seed");
        QTest::newRow("page ends at the application's link")
            << "link"
            << "Tokenização|Tokenização realizada com sucesso!" << true;
        QTest::newRow("outdated version")
            << "old"
            << "Importação|Erro durante a importação:\n\nNão é possível executar a ação porque a versão deste "
               "aplicativo está muito antiga. Por favor, atualize para a mais atual e repita o procedimento.\n"
            << false;
        QTest::newRow("window closed by the user")
            << "closed"
            << "Importação|Erro durante a importação:\n\nJanela de comunicação com o PSC fechada pelo "
               "usuário\n"
            << false;
    }

    void otpPage()
    {
        QFETCH(QString, ending);
        QFETCH(QString, notice);
        QFETCH(bool, seed);
        // The record has to exist before createOTP, which is given nothing but this serial.
        QVERIFY(!FlowFixture::catalogue(QStringLiteral("0F01"), "HSM", "VIDAAS").certificate.isEmpty());
        QVERIFY(m_service.simulate({{"otp", QJsonObject{{"mode", "page"},
                                                        {"seed", "JBSWY3DPEHPK3PXP"},
                                                        {"done_uri", "zep://" + linkHost() + "/tokenizacao"}}}}));
        // The outdated version's answer, and a provider's page the user closes.
        if (ending != QLatin1String("link")) {
            // The authorization request itself succeeds with 200 in both rows; it only hands out
            // the address of the page. For "old" that is /pagina-antiga, which then answers 426,
            // while "closed" gets /pagina-do-psc with 200.
            const QString page = ending == QLatin1String("old") ? "/pagina-antiga" : "/pagina-do-psc";
            QVERIFY(m_service.answer("GET", "/zep/signer/authorize_otp_app", 200,
                                     QJsonObject{{"oauth_url", m_service.url() + page}}));
            QVERIFY(m_service.answer("GET", page, ending == QLatin1String("old") ? 426 : 200,
                                     QStringLiteral("<html><body>PSC</body></html>")));
        }

        ImportFlow flow(nullptr, nullptr);
        flow.createOTP(QStringLiteral("0F01"));
        QQuickView *web = waitForPopup("WebViewAuthorize.qml", 10000);
        QVERIFY(web);
        if (ending == QLatin1String("closed")) {
            // The window is closed only once its root object reports flagSuccess, so the case does
            // not race the page's loading.
            QTRY_VERIFY_WITH_TIMEOUT(web->rootObject()->property("flagSuccess").toBool(), 10000);
            closeByTitleBar(web);
        }
        QVERIFY(waitForPopup("Warning.qml", 15000));
        // The whole list is compared, so a second notice fails the case as surely as a wrong one.
        QCOMPARE(notices(), QStringList{notice});
        // Retried, because the web window may still be going away when the notice appears.
        QTRY_COMPARE(openPopups("WebViewAuthorize.qml").size(), 0);
        QCOMPARE(Config::instance()->totpSeed(), seed ? QStringLiteral("JBSWY3DPEHPK3PXP") : QString());
        if (seed) {
            const QJsonObject exchange = m_service.requestsTo("/zep/signer/token_otp_app").at(0).toObject();
            QCOMPARE(FakeService::verdict(exchange), QStringList());
        }
    }

    // Several valid certificates: the choice dialog of the main window's
    // certificates page lists them; the row clicked is the one imported.
    void importChoiceDialog()
    {
        // Both certificates share this key, so the serial is what tells them apart in the checks
        // below.
        certmaker::PkeyPtr key = certmaker::makeRsaKey();
        const QJsonArray listings{FlowFixture::cloudCertificate("0A01", 300, key.get()).listing,
                                  FlowFixture::cloudCertificate("0A02", 300, key.get()).listing};
        QVERIFY(m_service.simulate({{"certificates", listings}}));

        // The models are declared before the flow and the engine, which hold pointers to them, and
        // so are destroyed after both.
        CertificadoModel choices;
        CertificadoModel catalogue;
        ImportFlow flow(&choices, &catalogue);
        QQmlApplicationEngine engine;
        // Set before loadData, so the name already resolves when the QML is first evaluated.
        engine.rootContext()->setContextProperty(QStringLiteral("chooseCertToImportPopupModel"), &choices);
        engine.loadData("import QtQuick 2.15\nimport QtQuick.Window 2.15\nimport \"qrc:/qml/dialogs\"\n"
                        "Window { visible: true; width: 776; height: 480\n"
                        "    ChooseCertToImport { id: chooseCertToImportPopup } }\n",
                        QUrl(QStringLiteral("qrc:/tests/CertificatesPage.qml")));
        QVERIFY(!engine.rootObjects().isEmpty());
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        QObject *dialog = findBelow(window->contentItem(), QStringLiteral("chooseCertToImportPopup"));
        if (!dialog)
            dialog = findBelow(window, QStringLiteral("chooseCertToImportPopup"));
        QVERIFY(dialog);
        Utils::setEngine(&engine);

        BrowserStandIn browser;
        flow.importHsmCertificate(QStringLiteral("VIDAAS"));
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 10000);
        const QString redirect = m_service.visit(browser.opened.first());
        ConexaoModel connections;
        MessageReceiver receiver(&connections, nullptr);
        // The message is a program path, a space and the redirect link, the form in which the link
        // is handed to the receiver here.
        receiver.receivedMessage(3, ("/opt/osmirandel/Osmirandel " + redirect).toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("visible").toBool(), 10000);
        QCOMPARE(choices.rowCount(), 2);

        QObject *row = nullptr;
        // The search is repeated until the row exists, since the dialog can be visible before its
        // rows are created. Rows count from zero: certificateRow1 is the second listing, hence
        // serial 0A02 below.
        QTRY_VERIFY((row = findBelow(dialog, QStringLiteral("certificateRow1"))));
        QVERIFY(mouseClick(window, row));
        QVERIFY(waitForPopup("Warning.qml", 10000));
        QCOMPARE(notices(), QStringList{"Importação|Certificado importado com sucesso"});
        QVERIFY(!dialog->property("visible").toBool());
        // The first next() must find 0A02 and the second must fail, which proves that the unchosen
        // 0A01 was not stored as well.
        QSqlQuery query(QStringLiteral("SELECT serial FROM certificate"));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("0A02"));
        QVERIFY(!query.next());
        QCOMPARE(catalogue.rowCount(), 1);
        // The engine is local to this case, so its pointer is withdrawn while it is still alive.
        Utils::setEngine(nullptr);
    }
};

int main(int argc, char **argv)
{
    // Qt requires this attribute and the WebEngine initialization before the application object is
    // constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngine::initialize();
    QApplication app(argc, argv);
    installPopupBridge();
    ImportWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_importwindows.moc"
