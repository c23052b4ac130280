/*
 * Finds the popups among the application's top-level windows and works their QML objects by
 * objectName, so a test needs no pointer into the popup code. Lookups go through one recursive
 * search over both the QObject tree and the visual item tree. No list of windows is kept:
 * openPopups() asks Qt afresh at each call, and the closing and deleting helpers end in settle()
 * so that deferred deletions are done before the test goes on. The save dialog is a widget and is
 * answered by a timer, which must be started before the dialog opens.
 */
#include "popuphelper.h"

#include <QCoreApplication>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace PopupHelper {
namespace {

// Depth first, the object itself before its children. An item is often both a QObject child and a
// visual child of the same parent, so seen keeps it from being walked twice and ends any cycle.
QObject *search(QObject *object, const QString &name, QSet<QObject *> &seen)
{
    if (!object || seen.contains(object))
        return nullptr;
    seen.insert(object);
    if (object->objectName() == name)
        return object;
    for (QObject *child : object->children()) {
        if (QObject *found = search(child, name, seen))
            return found;
    }
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        for (QQuickItem *child : item->childItems()) {
            if (QObject *found = search(child, name, seen))
                return found;
        }
    }
    return nullptr;
}

} // namespace

QList<QQuickView *> openPopups(const QString &qmlName)
{
    QList<QQuickView *> views;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *view = qobject_cast<QQuickView *>(window);
        if (!view || !view->isVisible())
            continue;
        // The leading slash makes the whole file name match: "Password.qml" does not find
        // ".../AskPassword.qml".
        if (!qmlName.isEmpty() && !view->source().path().endsWith(QLatin1Char('/') + qmlName))
            continue;
        views << view;
    }
    return views;
}

QStringList notices()
{
    QStringList seen;
    for (QQuickView *view : openPopups(QStringLiteral("Warning.qml"))) {
        seen << view->rootObject()->property("popupTitle").toString() + QLatin1Char('|')
                    + view->rootObject()->property("message").toString();
    }
    return seen;
}

QQuickView *waitForPopup(const QString &qmlName, int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return !openPopups(qmlName).isEmpty(); }, timeoutMs))
        return nullptr;
    return openPopups(qmlName).last();
}

QObject *findBelow(QObject *object, const QString &objectName)
{
    QSet<QObject *> seen;
    return search(object, objectName, seen);
}

QStringList shownTexts(QQuickWindow *window)
{
    QStringList texts;
    // Walks breadth first. A hidden item is dropped with what hangs below it, while plain QObjects
    // are passed through because they may hold items. An item with the same string in text and
    // displayText adds it twice.
    QSet<QObject *> seen;
    QList<QObject *> pending{window->contentItem()};
    while (!pending.isEmpty()) {
        QObject *object = pending.takeFirst();
        if (!object || seen.contains(object))
            continue;
        seen.insert(object);
        auto *item = qobject_cast<QQuickItem *>(object);
        if (item && !item->isVisible())
            continue;
        if (item) {
            for (const char *name : {"text", "displayText", "placeholderText"}) {
                const QString value = object->property(name).toString();
                if (!value.isEmpty())
                    texts << value;
            }
            for (QQuickItem *child : item->childItems())
                pending << child;
        }
        for (QObject *child : object->children())
            pending << child;
    }
    return texts;
}

// True means that the click was sent, not that this item received it: whatever lies on top at that
// point gets it. An item of 100x40 at 10,20 is clicked at 60,40.
bool mouseClick(QQuickWindow *window, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!window || !item || !item->isVisible())
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

QObject *find(QQuickView *view, const QString &objectName)
{
    if (!view)
        return nullptr;
    // Both searches share seen, so the second one, from the content item, skips what the root
    // object's tree already covered.
    QSet<QObject *> seen;
    if (QObject *found = search(view->rootObject(), objectName, seen))
        return found;
    return search(view->contentItem(), objectName, seen);
}

bool setText(QQuickView *view, const QString &objectName, const QString &text)
{
    QObject *field = find(view, objectName);
    // setProperty() returns false when the object declares no text property, so a wrong objectName
    // and a wrong kind of object both fail here.
    return field && field->setProperty("text", text);
}

QString text(QQuickView *view, const QString &objectName)
{
    QObject *object = find(view, objectName);
    return object ? object->property("text").toString() : QString();
}

bool isVisible(QQuickView *view, const QString &objectName)
{
    QObject *object = find(view, objectName);
    return object && object->property("visible").toBool();
}

bool click(QQuickView *view, const QString &objectName)
{
    QObject *button = find(view, objectName);
    // Emitting the signal bypasses the pointer, so the handlers run even for a disabled or covered
    // button; mouseClick() tests that side.
    return button && QMetaObject::invokeMethod(button, "clicked");
}

void closeByTitleBar(QQuickView *view)
{
    // Not through the QML's own close(): the window takes it as the user's.
    view->close();
}

void closeAll()
{
    const QList<QQuickView *> views = openPopups();
    for (auto it = views.crbegin(); it != views.crend(); ++it)
        (*it)->close();
    settle();
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        // processEvents() alone may leave deleteLater() requests waiting, so they are sent
        // explicitly. The rounds repeat because handling one deletion can post further events and
        // deletions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void answerSaveDialog(const QString &path)
{
    // A new answer replaces one that no dialog took (its test ended first),
    // so that the next dialog gets the answer meant for it.
    static QPointer<QTimer> pending;
    // The pointer is null once an earlier timer has deleted itself, and deleting null does
    // nothing.
    delete pending.data();
    auto *timer = new QTimer(qApp);
    pending = timer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, path, ticks]() {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // Ticks count only while a file dialog is the active modal widget, and the fifth one acts:
        // with 20 ms ticks that is about 80 ms after the dialog was first seen.
        if (!dialog || ++*ticks < 5)
            return;
        // Stopped before accept(), which may run an event loop of its own (a question about
        // overwriting) in which the timer would fire again. The timer is deleted later because
        // this lambda belongs to it.
        timer->stop();
        timer->deleteLater();
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        else
            dialog->selectFile(path);
        // Invoked by name because accept() is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    timer->start(20);
}

void deleteAll()
{
    // Deletes without close(), so no close handling of the popups runs.
    for (QQuickView *view : openPopups())
        view->deleteLater();
    settle();
}

SystemBrowser::SystemBrowser(const QStringList &schemes) : m_schemes(schemes)
{
    // Qt keeps one handler per scheme for the whole process and calls the open slot by its name. A
    // second instance alive at the same time takes over the schemes they share.
    for (const QString &scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

SystemBrowser::~SystemBrowser()
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

} // namespace PopupHelper
