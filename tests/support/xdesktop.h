#pragma once

// The real application's windows and tray icon on an X display, reached as a
// person reaches them: found by title and size, clicked and typed into
// through the X server (xdotool), the tray icon read off the window tree
// (xwininfo). For tests that start the application as a separate process.

#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

namespace xdesktop {

// A busy machine can hold a tool up for seconds; one that hangs is ended.
inline QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

inline QString xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

// The tools these helpers run, and trayer for a system tray; empty when all are there.
inline QStringList missingTools()
{
    QStringList missing;
    for (const char *tool : {"xdotool", "xwininfo", "trayer"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            missing << QLatin1String(tool);
    }
    return missing;
}

inline QSize geometryOf(const QString &window)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(xdotool({"getwindowgeometry", window}));
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
}

// Mapped windows whose whole title is title, of that size when one is given.
inline QStringList windowsTitled(const QString &title, const QSize &size = QSize())
{
    QStringList found;
    const QString pattern = QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$');
    const QStringList ids =
        xdotool({"search", "--onlyvisible", "--name", pattern}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        if (!size.isValid() || geometryOf(id) == size)
            found << id;
    }
    return found;
}

// The application's mapped main window(s).
inline QStringList mainWindows()
{
    return windowsTitled(QStringLiteral("Osmirandel"), QSize(776, 480));
}

// Gives the window the keyboard, as clicking its title bar does.
inline void activate(const QString &window)
{
    xdotool({"windowactivate", "--sync", window});
}

// Alt+F4 to the application's main window until it no longer shows: on a
// busy machine the keys can reach the window before the window manager has
// given it the keyboard, and only the window manager acts on them.
inline bool closeMainWindow()
{
    for (int i = 0; i < 3; ++i) {
        const QStringList shown = mainWindows();
        if (shown.isEmpty())
            return true;
        activate(shown.first());
        xdotool({"key", "alt+F4"});
        if (QTest::qWaitFor([] { return mainWindows().isEmpty(); }, 8000))
            return true;
    }
    return mainWindows().isEmpty();
}

// A left click at a point of the window's own coordinates. The window is
// raised too: a window manager may keep a window that just took focus
// (the main window after its dialog closed) above the one activated.
inline void clickAt(const QString &window, const QPoint &point)
{
    activate(window);
    xdotool({"windowraise", window});
    xdotool({"mousemove", "--window", window, QString::number(point.x()), QString::number(point.y())});
    // A pause, not a wait for a condition: the window's entry under the
    // pointer shows nowhere outside the application.
    QTest::qWait(150);
    xdotool({"click", "1"});
}

// Clicks there until done holds, waiting a while after each click: a click
// that reached a window not yet ready for it is given again.
template <typename Done>
bool clickUntil(const QString &window, const QPoint &point, Done done, int tries = 3)
{
    for (int i = 0; i < tries; ++i) {
        clickAt(window, point);
        if (QTest::qWaitFor(done, 8000))
            return true;
    }
    return false;
}

// Types text into the window that has the keyboard, then presses the keys.
inline void type(const QString &text, const QStringList &keysAfter = {})
{
    xdotool({"type", "--delay", "30", text});
    if (!keysAfter.isEmpty()) {
        // A pause on purpose: the typed text is taken before the keys that act on it.
        QTest::qWait(200);
        xdotool(QStringList{"key", "--delay", "150"} + keysAfter);
    }
}

// The centre of the icon in the tray, in screen coordinates: its window lies
// inside the tray's own, where xdotool's search does not look, so it is read
// off the window tree.
inline QPoint trayIcon()
{
    static const QRegularExpression line(QStringLiteral(
        "\"Osmirandel\": \\(\"Osmirandel\" \"Osmirandel\"\\)\\s+(\\d+)x(\\d+)\\+\\S+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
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

// A right click on the tray icon, then keys in the menu it opens (a new
// mapped window of the application); false when no menu showed. On
// a busy machine the menu can take a while: the keys wait for it, and a
// click that opened nothing is given again.
inline bool useTrayMenu(const QStringList &keys)
{
    QPoint icon;
    if (!QTest::qWaitFor([&] { return (icon = trayIcon()).x() >= 0; }, 10000))
        return false;
    // The menu's window carries the application's class, not its name.
    const auto shown = [] {
        return xdotool({"search", "--onlyvisible", "--class", "Osmirandel"})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    const QStringList before = shown();
    const auto menuShows = [&] {
        for (const QString &window : shown()) {
            if (!before.contains(window))
                return true;
        }
        return false;
    };
    for (int i = 0; i < 3; ++i) {
        xdotool({"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", "3"});
        if (QTest::qWaitFor(menuShows, 8000)) {
            // The menu takes the keyboard once it shows, which shows nowhere
            // outside it: a pause, not a wait for a condition.
            QTest::qWait(300);
            xdotool(QStringList{"key", "--delay", "150"} + keys);
            return true;
        }
    }
    return false;
}

// The tray menu's keys until done holds: keys that reached no menu are
// given again, after a menu left open is closed.
template <typename Done>
bool useTrayMenuUntil(const QStringList &keys, Done done, int tries = 3)
{
    for (int i = 0; i < tries; ++i) {
        if (useTrayMenu(keys) && QTest::qWaitFor(done, 10000))
            return true;
        if (done())
            return true;
        xdotool({"key", "Escape"});
        // A pause on purpose: a menu that closes shows nowhere outside it.
        QTest::qWait(500);
    }
    return false;
}

// A system tray at the top right of the display (trayer), while it lives.
class Tray
{
public:
    bool start()
    {
        m_process.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                                   "--width", "100", "--height", "32"});
        return m_process.waitForStarted()
               && QTest::qWaitFor(
                   [] {
                       return !xdotool({"search", "--class", "trayer"}).trimmed().isEmpty();
                   },
                   10000);
    }

    ~Tray()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

private:
    QProcess m_process;
};

} // namespace xdesktop
