// The real application as a user starts it, on an X display with a window
// manager (openbox) and a system tray (trayer): its main window closes into
// the tray and comes back from the tray menu; the menu also quits it. The
// tray icon is clicked and its menu answered with the mouse and keyboard
// through the X server (xdotool), as a person would.
#include "apphome.h"
#include "xdesktop.h"

#include <QProcess>
#include <QTest>

using namespace xdesktop;

class AppTrayTest : public QObject
{
    Q_OBJECT
    AppHome m_home;
    Tray m_tray;
    QProcess m_app;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("OSM_WINDOW_MANAGER") != QLatin1String("openbox"))
            QSKIP("needs the display of its own with openbox (privatedisplay.sh)");
        QVERIFY(m_home.seed({{"host", "http://127.0.0.1:9"}}));
        QVERIFY(m_tray.start());
    }

    void cleanupTestCase()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            m_app.waitForFinished(10000);
        }
    }

    void showsItsWindowFromTheTrayAndQuits()
    {
        QProcessEnvironment env = m_home.environment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        m_app.setProcessEnvironment(env);
        m_app.start(OSM_APP_PATH, QStringList());
        QVERIFY(m_app.waitForStarted());

        // A start without a link shows the window and puts the icon in the tray.
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindows().isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(trayIcon().x() >= 0, 10000);

        // Closed by the window manager, the window goes to the tray; the
        // application lives on.
        QVERIFY(closeMainWindow());
        // A fixed wait on purpose: the application may not end meanwhile.
        QTest::qWait(300);
        QCOMPARE(m_app.state(), QProcess::Running);

        // "Abrir", the menu's first entry.
        QVERIFY(useTrayMenuUntil({"Down", "Return"}, [] { return !mainWindows().isEmpty(); }));

        // "Sair", the last one: the application ends as its shutdown does.
        QVERIFY(useTrayMenuUntil({"Up", "Return"}, [&] { return m_app.state() == QProcess::NotRunning; }));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(AppTrayTest)
#include "tst_apptray.moc"
