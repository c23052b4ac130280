#pragma once

#include <QList>
#include <QString>

class QObject;
class QQuickView;

// Answers the bridge's popup windows in tests the way a person would: it
// finds the open window, fills its fields and presses its buttons through
// the window's real QML objects and signals.
namespace PopupHelper {

// Visible popup windows whose QML file is named qmlName ("AskPassword.qml"),
// oldest first; all visible popups when qmlName is empty.
QList<QQuickView *> openPopups(const QString &qmlName = QString());

// Waits until such a window is visible; the newest one, or null.
QQuickView *waitForPopup(const QString &qmlName, int timeoutMs = 5000);

// An object of the window by objectName, searched through the QML object
// tree and the item tree (dialogs live in the window's overlay).
QObject *find(QQuickView *view, const QString &objectName);

bool setText(QQuickView *view, const QString &objectName, const QString &text);
QString text(QQuickView *view, const QString &objectName);
bool isVisible(QQuickView *view, const QString &objectName);

// Emits the button's clicked() signal, as a mouse click does.
bool click(QQuickView *view, const QString &objectName);

// Closes the window as its title bar's close button does.
void closeByTitleBar(QQuickView *view);

// Runs the event loop until deferred deletions have happened.
void settle();

// Answers the next save dialog with path, as the user would: types the name
// once the dialog has settled, then saves.
void answerSaveDialog(const QString &path);

} // namespace PopupHelper
