// Loaded into the real application by its tests (LD_PRELOAD) to stand in
// for the user: the connection's certificate window is answered with its
// first certificate. With OSM_SCREEN_REPORT set it also writes, several
// times a second, what the screens show to that file (JSON), for a test
// that works the application from outside through the X server: each
// visible window with its X id, the message of a notice, where its buttons
// are, a file dialog's labels and buttons, and the main window's page with
// the rows of its history list. A window is reported once it has drawn a
// frame since it was shown: before that the X server has not yet confirmed
// its size, and its items sit where a window of no size puts them. It never
// acts on what it reports. It is never part of the application.

#include "popuphelper.h"

#include <QApplication>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

namespace {

const char *const kDrawnProperty = "osmFrameDrawn";
const char *const kWatchedProperty = "osmFramesWatched";

// Marks each Quick window as drawn once a frame of it reaches the screen
// after it was shown, and not drawn again while it is hidden.
class FrameWatcher : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (!window)
            return false;
        window->setProperty(kDrawnProperty, false);
        if (event->type() == QEvent::Show && !window->property(kWatchedProperty).toBool()) {
            window->setProperty(kWatchedProperty, true);
            // Swapped on the render thread; the report reads the window on this one.
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [window] { window->setProperty(kDrawnProperty, window->isVisible()); }, Qt::QueuedConnection);
        }
        return false;
    }
};

bool drawn(QQuickWindow *window)
{
    return window->isVisible() && window->isExposed() && window->property(kDrawnProperty).toBool();
}

void answerCertificateWindows()
{
    for (QQuickView *view : PopupHelper::openPopups(QStringLiteral("ChooseCertAuthorizeDesktop.qml"))) {
        if (QObject *combo = PopupHelper::find(view, QStringLiteral("pscsComboBox")))
            combo->setProperty("currentIndex", 0);
        PopupHelper::click(view, QStringLiteral("acceptButton"));
    }
}

QObject *findIn(QQuickWindow *window, const QString &name)
{
    if (auto *view = qobject_cast<QQuickView *>(window))
        return PopupHelper::find(view, name);
    return PopupHelper::findBelow(window->contentItem(), name);
}

QString textOf(QObject *below, const char *name)
{
    QObject *item = PopupHelper::findBelow(below, QLatin1String(name));
    return item ? item->property("text").toString() : QString();
}

// Centres, in the window's own coordinates, of the visible items that a
// user clicks or types into.
QJsonObject placesOf(QQuickWindow *window)
{
    QJsonObject places;
    for (const char *name : {"signButton", "acceptButton", "rejectButton"}) {
        auto *item = qobject_cast<QQuickItem *>(findIn(window, QLatin1String(name)));
        if (!item || !item->isVisible() || item->width() <= 0)
            continue;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        places.insert(QLatin1String(name), QJsonArray{qRound(centre.x()), qRound(centre.y())});
    }
    return places;
}

// The labels and buttons a dialog of widgets shows, as their texts.
QJsonArray widgetTexts(QWidget *dialog)
{
    QJsonArray texts;
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->isVisible() && !label->text().isEmpty())
            texts.append(label->text());
    }
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->isVisible() && !button->text().isEmpty())
            texts.append(button->text());
    }
    return texts;
}

// The history list's rows as drawn.
QJsonArray historyRows(QQuickWindow *window)
{
    QJsonArray rows;
    QObject *list = findIn(window, QStringLiteral("historyList"));
    const int count = list ? list->property("count").toInt() : 0;
    for (int i = 0; i < count; ++i) {
        QObject *row = PopupHelper::findBelow(list, QStringLiteral("historyRow") + QString::number(i));
        if (!row)
            continue;
        rows.append(QJsonObject{{"type_name", textOf(row, "typeName")},
                                {"company", textOf(row, "company")},
                                {"comments", textOf(row, "comments")},
                                {"date", textOf(row, "date")}});
    }
    return rows;
}

QJsonObject quickWindow(QQuickWindow *window)
{
    QJsonObject report{{"id", QString::number(window->winId())},
                       {"title", window->title()},
                       {"width", window->width()},
                       {"height", window->height()},
                       {"places", placesOf(window)}};
    if (auto *view = qobject_cast<QQuickView *>(window)) {
        report.insert("kind", view->source().fileName());
        if (QObject *root = view->rootObject()) {
            for (const char *name : {"message", "popupTitle", "popupMessage"})
                report.insert(QLatin1String(name), root->property(name).toString());
        }
    } else {
        report.insert("kind", window->objectName());
    }
    if (window->objectName() == QLatin1String("MainWindow")) {
        report.insert("page", window->property("currentTitle").toString());
        report.insert("history", historyRows(window));
    }
    return report;
}

void writeReport()
{
    QJsonArray windows;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && drawn(quick))
            windows.append(quickWindow(quick));
    }
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible())
            continue;
        QJsonObject report{{"id", QString::number(widget->winId())},
                           {"title", widget->windowTitle()},
                           {"kind", QLatin1String(widget->metaObject()->className())}};
        if (auto *dialog = qobject_cast<QFileDialog *>(widget)) {
            report.insert("directory", dialog->directory().absolutePath());
            report.insert("texts", widgetTexts(dialog));
        }
        windows.append(report);
    }
    QSaveFile file(qEnvironmentVariable("OSM_SCREEN_REPORT"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(QJsonObject{{"windows", windows}}).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

// Runs while the application object is being made, before its event loop.
void startAnswering()
{
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, answerCertificateWindows);
    timer->start(200);
    if (qEnvironmentVariableIsEmpty("OSM_SCREEN_REPORT"))
        return;
    QCoreApplication::instance()->installEventFilter(new FrameWatcher(QCoreApplication::instance()));
    auto *reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, writeReport);
    reporter->start(250);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startAnswering)
