#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QQuickView;
class QQuickWindow;

// Answers the bridge's popup windows in tests the way a person would: it
// finds the open window, fills its fields and presses its buttons through
// the window's real QML objects and signals.
namespace PopupHelper {

// Visible popup windows whose QML file is named qmlName ("AskPassword.qml"),
// oldest first; all visible popups when qmlName is empty.
QList<QQuickView *> openPopups(const QString &qmlName = QString());

// The open notice windows (Warning.qml) as "title|message", oldest first.
QStringList notices();

// Waits until such a window is visible; the newest one, or null.
QQuickView *waitForPopup(const QString &qmlName, int timeoutMs = 5000);

// An object of the window by objectName, searched through the QML object
// tree and the item tree (dialogs live in the window's overlay).
QObject *find(QQuickView *view, const QString &objectName);
// The same below one object only (one dialog of a window with several).
QObject *findBelow(QObject *object, const QString &objectName);

// The texts the window shows: text, display text and placeholder of every
// visible item, dialogs included.
QStringList shownTexts(QQuickWindow *window);

bool setText(QQuickView *view, const QString &objectName, const QString &text);
QString text(QQuickView *view, const QString &objectName);
bool isVisible(QQuickView *view, const QString &objectName);

// Emits the button's clicked() signal, as a mouse click does.
bool click(QQuickView *view, const QString &objectName);

// A real mouse click at the centre of a visible item of the window.
bool mouseClick(QQuickWindow *window, QObject *item);

// Closes the window as its title bar's close button does.
void closeByTitleBar(QQuickView *view);

// Closes every open popup by its title bar, newest first: Qt drops the close
// of a window that a later modal window blocks.
void closeAll();

// Runs the event loop until deferred deletions have happened.
void settle();

// Answers the next save dialog with path, as the user would: types the name
// once the dialog has settled, then saves. A later call replaces an answer
// that no dialog has taken yet.
void answerSaveDialog(const QString &path);

// Deletes every popup window still open (a test's cleanup).
void deleteAll();

// Stands for the system browser while it lives: the addresses of the given
// schemes that the application hands to it (Qt.openUrlExternally).
class SystemBrowser : public QObject
{
    Q_OBJECT
public:
    explicit SystemBrowser(const QStringList &schemes = {"https", "http", "file", "javascript", "zep", "about"});
    ~SystemBrowser() override;

    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }

private:
    QStringList m_schemes;
};

} // namespace PopupHelper
