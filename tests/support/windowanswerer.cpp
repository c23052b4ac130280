// Loaded into the real application by its tests (LD_PRELOAD) to stand in
// for the user: the connection's certificate window is answered with its
// first certificate. It is never part of the application.

#include "popuphelper.h"

#include <QCoreApplication>
#include <QQuickView>
#include <QTimer>

namespace {

void answerCertificateWindows()
{
    for (QQuickView *view : PopupHelper::openPopups(QStringLiteral("ChooseCertAuthorizeDesktop.qml"))) {
        if (QObject *combo = PopupHelper::find(view, QStringLiteral("pscsComboBox")))
            combo->setProperty("currentIndex", 0);
        PopupHelper::click(view, QStringLiteral("acceptButton"));
    }
}

// Runs while the application object is being made, before its event loop.
void startAnswering()
{
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, answerCertificateWindows);
    timer->start(200);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startAnswering)
