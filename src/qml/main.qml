import QtQuick 2.15
import QtQuick.Controls 2.15
import Qt.labs.platform 1.1 as Platform

ApplicationWindow {
    id: mainWindow
    objectName: "MainWindow"
    title: "Osmirandel"
    width: 900
    height: 600
    visible: false

    Platform.SystemTrayIcon {
        id: trayIcon
        objectName: "SystemTrayIcon"
        visible: true
        icon.source: "qrc:/images/icon.png"
        tooltip: "Osmirandel"
        onActivated: { mainWindow.show(); mainWindow.raise(); mainWindow.requestActivate() }
        menu: Platform.Menu {
            Platform.MenuItem {
                objectName: "quitMenuItem"
                text: "Sair"
                onTriggered: Qt.quit()
            }
        }
    }
}
