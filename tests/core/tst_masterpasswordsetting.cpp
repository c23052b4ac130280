// The crypto code inside the application: the master password through the
// settings, and certificate warnings through the popup bridge.
#include "testhome.h"
#include "app/apphooks.h"
#include "core/config.h"
#include "core/logging.h"
#include "core/masterpasswordsetting.h"
#include "crypto/masterpassword.h"
#include "crypto/x509manager.h"
#include "dao/database.h"
#include "core/utils.h"
#include "popuphelper.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QPointer>
#include <QQuickView>
#include <QTest>

// Qt Test runs the slots in declaration order, and they share one stored configuration.
// nothingRegistered therefore sets up its own empty state, and each test that needs a password
// registers it first.
class TestCryptoBinding : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;

private slots:
    void initTestCase() { QVERIFY(TestHome::open(m_handle)); }

    void nothingRegistered()
    {
        // An empty check value stands for "no master password". Even the empty password has to be
        // refused then, or an empty input would match an empty setting.
        Config::setValue(QStringLiteral("password_checker"), QString());
        QVERIFY(!Utils::instance()->checkMasterPassword(QString()));
        QVERIFY(!Utils::instance()->checkMasterPassword(QStringLiteral("qualquer")));
    }

    void registerThenCheck()
    {
        QVERIFY(registerMasterPassword(QStringLiteral("Senha OTP ç")));
        const QString checker = Config::value(QStringLiteral("password_checker")).toString();
        const QString salt = Config::value(QStringLiteral("salt")).toString();
        QVERIFY(!checker.isEmpty());
        // The salt is 20 to 39 characters long, the upper bound being exclusive.
        QVERIFY(salt.size() >= 20 && salt.size() < 40);
        // The stored pair is verified directly before Utils is asked, so a failure further down
        // points at the path through the settings.
        QVERIFY(verifyMasterPassword(QStringLiteral("Senha OTP ç"), checker, salt));
        QVERIFY(Utils::instance()->checkMasterPassword(QStringLiteral("Senha OTP ç")));
        // The password has 11 UTF-16 units, and as many UTF-8 bytes enter the key: the last is C3,
        // the first byte of "ç", against 63 for "c".
        QVERIFY(!Utils::instance()->checkMasterPassword(QStringLiteral("Senha OTP c")));

        // A new registration replaces the old password.
        QVERIFY(registerMasterPassword(QStringLiteral("nova")));
        QVERIFY(Utils::instance()->checkMasterPassword(QStringLiteral("nova")));
        QVERIFY(!Utils::instance()->checkMasterPassword(QStringLiteral("Senha OTP ç")));
    }

    // Without the application's eraser only the check value goes.
    void resetEmptiesCheckValue()
    {
        QVERIFY(registerMasterPassword(QStringLiteral("senha")));
        Utils::instance()->resetMasterPassword();
        QCOMPARE(Config::value(QStringLiteral("password_checker")).toString(), QString());
        QVERIFY(!Utils::instance()->checkMasterPassword(QStringLiteral("senha")));
    }

    void pkcs12WarningIsAPopup()
    {
        // The failed load has to return false as well as raise the warning that the next lines
        // look for.
        QVERIFY(!X509Manager::instance()->loadPkcs12(homeDir() + QStringLiteral("/missing.p12"), QStringLiteral("x")));
        QQuickView *view = PopupHelper::waitForPopup(QStringLiteral("Warning.qml"));
        QVERIFY(view);
        QCOMPARE(PopupHelper::text(view, QStringLiteral("titleText")), QStringLiteral("Importação"));
        QVERIFY(PopupHelper::text(view, QStringLiteral("bodyText"))
                    .contains(QStringLiteral("Não foi possível abrir o arquivo do certificado")));
        // QPointer turns null when the view is destroyed, so the last check proves that accepting
        // deletes the popup and does not merely hide it.
        QPointer<QQuickView> guard(view);
        QVERIFY(PopupHelper::click(view, QStringLiteral("acceptButton")));
        PopupHelper::settle();
        QVERIFY(guard.isNull());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Installed before the tests run, because pkcs12WarningIsAPopup waits for a QML popup.
    installPopupBridge();
    TestCryptoBinding test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_masterpasswordsetting.moc"
