#include "ui/qmlloaderwait.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

void waitForQmlLoader(QQmlEngine &engine)
{
    // A component made from data in one piece is compiled on the loader
    // thread, after the work already queued there.
    QQmlComponent behind(&engine);
    behind.setData("import QtQml 2.15\nQtObject {}\n", QUrl(QStringLiteral("qrc:/loaderwait.qml")));
}
