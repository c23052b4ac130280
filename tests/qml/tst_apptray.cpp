// The real application as a user starts it, on an X display with a window
// manager (openbox) and a system tray (trayer): its main window closes into
// the tray and comes back from the tray menu; the menu also quits it. The
// tray icon is clicked and its menu answered with the mouse and keyboard
// through the X server (xdotool), as a person would.
#include "apphome.h"

#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

QSize geometryOf(const QString &window)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(xdotool({"getwindowgeometry", window}));
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
}

// The application's mapped main window.
QStringList mainWindows()
{
    QStringList found;
    const QStringList ids = xdotool({"search", "--onlyvisible", "--name", "^Osmirandel$"})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        if (geometryOf(id) == QSize(776, 480))
            found << id;
    }
    return found;
}

// The centre of the icon in the tray, in screen coordinates: its window lies
// inside the tray's own, where xdotool's search does not look, so it is read
// off the window tree.
QPoint trayIcon()
{
    static const QRegularExpression line(
        QStringLiteral("\"Osmirandel\": \\(\"Osmirandel\" \"Osmirandel\"\\)\\s+(\\d+)x(\\d+)\\+\\S+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    auto matches = line.globalMatch(run(QStringLiteral("xwininfo"), {"-root", "-tree"}));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const int width = match.captured(1).toInt();
        const int height = match.captured(2).toInt();
        if (width > 8 && width < 64 && height < 64)
            return QPoint(match.captured(3).toInt() + width / 2, match.captured(4).toInt() + height / 2);
    }
    return QPoint(-1, -1);
}

} // namespace

class AppTrayTest : public QObject
{
    Q_OBJECT
    AppHome m_home;
    QProcess m_tray;
    QProcess m_app;

    // A right click on the tray icon, then keys in the menu it opens.
    void useTrayMenu(const QStringList &keys)
    {
        QPoint icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIcon()).x() >= 0, 10000);
        xdotool({"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", "3"});
        // The menu takes the keyboard once it shows.
        QTest::qWait(700);
        xdotool(QStringList{"key", "--delay", "150"} + keys);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("OSM_WINDOW_MANAGER") != QLatin1String("openbox"))
            QSKIP("needs the display of its own with openbox (privatedisplay.sh)");
        QVERIFY(m_home.seed({{"host", "http://127.0.0.1:9"}}));
        m_tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
                                "--height", "32"});
        QVERIFY(m_tray.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!xdotool({"search", "--class", "trayer"}).trimmed().isEmpty(), 10000);
    }

    void cleanupTestCase()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            m_app.waitForFinished(10000);
        }
        m_tray.terminate();
        m_tray.waitForFinished(5000);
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
        const QString window = mainWindows().first();
        xdotool({"windowactivate", "--sync", window});
        xdotool({"key", "--window", window, "alt+F4"});
        QTRY_VERIFY_WITH_TIMEOUT(mainWindows().isEmpty(), 10000);
        QTest::qWait(300);
        QCOMPARE(m_app.state(), QProcess::Running);

        // "Abrir", the menu's first entry.
        useTrayMenu({"Down", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindows().isEmpty(), 10000);

        // "Sair", the last one: the application ends as its shutdown does.
        useTrayMenu({"Up", "Return"});
        QVERIFY(m_app.waitForFinished(15000));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(AppTrayTest)
#include "tst_apptray.moc"
