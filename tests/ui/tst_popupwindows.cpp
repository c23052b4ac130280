#include "app/apphooks.h"
#include "popuphelper.h"

#include "dao/database.h"
#include "models/certificadomodel.h"
#include "ui/desktoputils.h"
#include "core/utils.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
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
    QSqlDatabase m_handle;
    AnyReceiver m_receiver;
    CertificadoModel m_certificates;
    QString m_shots;

    Utils *bridge() { return Utils::instance(); }

    // Opens the window of the case; answers its QML file name.
    QString open(const QString &window)
    {
        if (window == "password") {
            bridge()->askPassword(&m_receiver, SLOT(loadPassword(QString)), "Informe a senha do certificado",
                                  "Importação");
        } else if (window == "new password") {
            bridge()->askNewPassword(&m_receiver, SLOT(loadPassword(QString)), "Cadastre a Senha OTP", false,
                                     "Senha OTP");
        } else if (window == "warning") {
            bridge()->showWarning("Certificado importado com sucesso", false, "Importação");
        } else if (window == "question") {
            bridge()->showWarning("Tem certeza que deseja continuar?", false, "Conexão", &m_receiver,
                                  SLOT(onConfirm()), SLOT(onReject()), true, "Sim", "Não");
        } else if (window == "wrong password") {
            bridge()->showWrongPassword("Senha incorreta", true, "Importação", &m_receiver, SLOT(onConfirm()),
                                        SLOT(onReject()), SLOT(onTryAgain()));
        } else if (window == "loading") {
            bridge()->showLoading("Realizando Assinatura", "Assinando...");
        } else if (window == "connection certificate") {
            bridge()->showChooseCertAuth({"ANA SOUZA:11111111111", "BETO LIMA:22222222222"}, &m_receiver);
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
            bridge()->webViewAuthorize("data:text/html;charset=utf-8,<p>Autorização</p>", &m_receiver,
                                       SLOT(receiveOauthUriOTP(QString)), SLOT(windowClosed()), false);
            return "WebViewAuthorize.qml";
        }
        static const QMap<QString, QString> files{{"password", "AskPassword"},
                                                  {"new password", "AskPassword"},
                                                  {"warning", "Warning"},
                                                  {"question", "Warning"},
                                                  {"wrong password", "WrongPassword"},
                                                  {"loading", "Loading"},
                                                  {"connection certificate", "ChooseCertAuthorizeDesktop"},
                                                  {"certificate choice", "ChooseCert"},
                                                  {"certificate type", "ChooseCertTypeDesktop"},
                                                  {"provider", "ChooseHSMDesktop"},
                                                  {"expiring warning", "ExpiringWarning"}};
        return files.value(window) + ".qml";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("SIGNER_ZEP_HOME", QFile::encodeName(m_home.path()));
        Database(m_handle).openDatabase();
        const QString wm = qEnvironmentVariable("OSM_WINDOW_MANAGER", "none");
        m_shots = qEnvironmentVariable("OSM_BINARY_DIR", ".") + "/tests/ui/screenshots/" + wm;
        QVERIFY(QDir().mkpath(m_shots));
        m_certificates.append("0A1B", "ANA SOUZA:11111111111", "11111111111", "A1", "AC Teste", "01/02/2031 10:00:00",
                              true);
        m_certificates.append("0C2D", "BETO LIMA:22222222222", "22222222222", "HSM", "AC Nuvem",
                              "05/06/2030 08:00:00", true);
        m_certificates.stopTimer();
    }

    void cleanup()
    {
        bridge()->closeLoadingDialog();
        deleteAll();
    }

    void shownAsSpecified_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("password") << "password" << QSize(300, 200) << QSize(300, 200)
                                  << QStringList{"Importação", "Informe a senha do certificado", "Senha:", "Ok",
                                                 "Cancelar"};
        QTest::newRow("new password") << "new password" << QSize(300, 250) << QSize(300, 250)
                                      << QStringList{"Senha OTP", "Cadastre a Senha OTP", "Senha:",
                                                     "Confirme a senha:", "Ok", "Cancelar"};
        QTest::newRow("warning") << "warning" << QSize(300, 200) << QSize(299, 199)
                                 << QStringList{"Importação", "Certificado importado com sucesso", "Ok"};
        QTest::newRow("question") << "question" << QSize(300, 200) << QSize(299, 199)
                                  << QStringList{"Conexão", "Tem certeza que deseja continuar?", "Sim", "Não"};
        QTest::newRow("wrong password") << "wrong password" << QSize(300, 220) << QSize(299, 220)
                                        << QStringList{"Importação", "Senha incorreta", "Tentar novamente",
                                                       "Cancelar", "Esqueceu a senha?"};
        QTest::newRow("loading") << "loading" << QSize(300, 180) << QSize(300, 180)
                                 << QStringList{"Realizando Assinatura", "Assinando..."};
        QTest::newRow("connection certificate")
            << "connection certificate" << QSize(350, 200) << QSize(350, 200)
            << QStringList{"Conexão", "Escolha o certificado com o qual deseja autorizar a conexão",
                           "Escolha um certificado para prosseguir", "Avançar", "Cancelar"};
        QTest::newRow("certificate choice")
            << "certificate choice" << QSize(400, 280) << QSize(400, 280)
            << QStringList{"Assinatura Local", "Selecione o certificado para assinar", "ANA SOUZA:11111111111",
                           "A1 - validade: 01/02/2031", "BETO LIMA:22222222222", "Cancelar"};
        QTest::newRow("certificate type")
            << "certificate type" << QSize(300, 230) << QSize(300, 230)
            << QStringList{"Conexão", "Deseja conectar certificado armazenado em", "Nuvem",
                           "Arquivo (.p12 ou .pfx)", "Avançar", "Cancelar"};
        QTest::newRow("provider") << "provider" << QSize(300, 200) << QSize(300, 200)
                                  << QStringList{"Importação", "Escolha o PSC do seu certificado", "BirdID",
                                                 "Avançar", "Cancelar"};
        QTest::newRow("expiring warning")
            << "expiring warning" << QSize(300, 200) << QSize(300, 200)
            << QStringList{"Expiração de Certificado", "O certificado A1 de ANA SOUZA expirará em 3 dias.",
                           "Não mostrar mais.", "Ok"};
        QTest::newRow("web") << "web" << QSize(1000, 700) << QSize(500, 700) << QStringList();
    }

    void shownAsSpecified()
    {
        QFETCH(QString, window);
        QFETCH(QSize, size);
        QFETCH(QSize, minimum);
        QFETCH(QStringList, texts);

        const QString file = open(window);
        QQuickView *view = waitForPopup(file);
        QVERIFY2(view, qPrintable(file));
        QVERIFY(QTest::qWaitForWindowExposed(view));
        // A window manager may still place and configure the window.
        QTest::qWait(300);

        QCOMPARE(view->minimumSize(), minimum);
        QCOMPARE(view->geometry().size(), size);
        const QPixmap shot = view->screen()->grabWindow(view->winId());
        QCOMPARE(shot.size(), size);
        const QString name = QString(QTest::currentDataTag()).replace(' ', '-') + ".png";
        QVERIFY(shot.save(m_shots + "/" + name));

        const QStringList shown = shownTexts(view);
        for (const QString &text : texts) {
            const bool found = std::any_of(shown.begin(), shown.end(),
                                           [&](const QString &s) { return s == text || s.contains(text); });
            QVERIFY2(found, qPrintable(text + " not among " + shown.join(" | ")));
        }
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngine::initialize();
    QApplication app(argc, argv);
    installPopupBridge();
    PopupWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_popupwindows.moc"
