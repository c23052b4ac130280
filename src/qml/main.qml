import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Window 2.15
import Qt.labs.platform 1.1 as Platform
import StatusBar 0.1

ApplicationWindow {
    id: window
    objectName: "MainWindow"
    title: qsTr("Osmirandel")
    width: 776
    height: 480
    minimumWidth: 300
    minimumHeight: 350
    visible: false
    // The pages are white, as the side menu's "#fafafa" stands out from them.
    Material.background: "white"

    // While true, the menu button and the side-menu entries do nothing.
    property bool firstExecution: false
    // The tray menu's second entry: "Conectar" while true.
    property bool connected: true
    readonly property bool inPortrait: width < 550
    // The header, the side menu and the pages are made when the window first
    // shows, without holding up the event loop: a start that stays in the
    // tray makes none of them.
    readonly property var stackView: content.item ? content.item.stackView : null
    readonly property var drawer: content.item ? content.item.drawer : null
    readonly property var currentPage: stackView ? stackView.currentItem : null
    readonly property string currentTitle: currentPage && currentPage.title !== undefined ? currentPage.title : ""
    readonly property int currentItemNumber: currentPage && currentPage.itemNumber !== undefined
                                             ? currentPage.itemNumber : -1

    // Start-up asks for it on a run that created the database; a first run
    // needs nothing more than any other.
    function firstExecutionPreparation() {
        console.log("First execution")
    }

    function showWindow() {
        window.show()
        window.raise()
        window.requestActivate()
    }

    // Without a system tray a hidden window could not be reached again, so
    // it is only minimised there.
    function leaveToTray() {
        if (trayIcon.available)
            window.hide()
        else
            window.showMinimized()
    }

    // A side-menu entry: page is a file name, or empty for an entry that
    // only runs its action.
    function openEntry(page, action) {
        if (firstExecution || !stackView)
            return
        certificadoModel.startTimer()
        if (page !== "Certificados.qml")
            certificadoModel.stopTimer()
        if (page !== "")
            stackView.replace(null, page)
        if (action === "reloadHistory")
            historicoModel.getHistoricoList()
        else if (action === "openOnboarding")
            configModel.openOnboarding()
        if (inPortrait)
            drawer.close()
    }

    function connectOrDisconnect() {
        if (connected) {
            if (typeof importFlow !== "undefined" && importFlow)
                importFlow.openChooseCertTypeConnection()
        } else {
            certificadoModel.removeConnectionCertificate()
        }
        connected = !connected
    }

    function quit() {
        certificadoModel.removeConnectionCertificate()
        Qt.quit()
    }

    function dockMenu() {
        if (!drawer)
            return
        if (inPortrait)
            drawer.undock()
        else
            drawer.dock()
    }

    onVisibleChanged: {
        if (visible)
            content.active = true
    }

    Component.onCompleted: {
        if (visible)
            content.active = true
        // After start-up decided whether the window shows.
        Qt.callLater(function() {
            if (!window.visible && !trayIcon.available)
                window.showMinimized()
        })
    }

    onInPortraitChanged: dockMenu()

    onClosing: {
        close.accepted = false
        if (stackView)
            stackView.replace(null, "Historico.qml")
        certificadoModel.stopTimer()
        leaveToTray()
    }

    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationInactive) {
                console.log("Application State: Not Visible")
                certificadoModel.stopTimer()
            } else if (Qt.application.state === Qt.ApplicationActive) {
                console.log("Application State: Visible")
                if (window.currentTitle.indexOf("Certificados") !== -1)
                    certificadoModel.startTimer()
            }
        }
    }

    StatusBar {
        color: "#104857"
        theme: StatusBar.Light
    }

    Loader {
        id: content
        objectName: "content"
        anchors.fill: parent
        active: false
        asynchronous: true
        // Not while half made: the header would show before the menu docks.
        visible: status === Loader.Ready
        source: "MainContent.qml"
    }

    // The import-choice dialog, reachable whatever page shows: the popup
    // bridge finds it by this name, connects clicked() and calls open().
    // The dialog itself is made at its first opening.
    QtObject {
        id: importChoice
        objectName: "chooseCertToImportPopup"
        property var dialog: null

        signal clicked(int index, string serial)

        function open() {
            // A choice in a hidden window could not be seen.
            if (!window.visible || window.visibility === Window.Minimized)
                window.showWindow()
            if (!dialog) {
                var component = Qt.createComponent("dialogs/ChooseCertToImport.qml")
                if (component.status !== Component.Ready) {
                    console.log("ChooseCertToImport: " + component.errorString())
                    return
                }
                dialog = component.createObject(window.contentItem)
                dialog.clicked.connect(importChoice.clicked)
            }
            dialog.open()
        }
    }

    Platform.SystemTrayIcon {
        id: trayIcon
        objectName: "SystemTrayIcon"
        icon.source: "qrc:/images/icon.png"
        tooltip: "Osmirandel"
        visible: true
        onActivated: {
            if (reason === Platform.SystemTrayIcon.Context)
                window.connected = certificadoModel.connectionCertificateExists()
            else if (reason === Platform.SystemTrayIcon.DoubleClick)
                window.showWindow()
        }
        menu: Platform.Menu {
            objectName: "trayMenu"
            Platform.MenuItem {
                objectName: "openMenuItem"
                text: qsTr("Abrir")
                onTriggered: window.showWindow()
            }
            Platform.MenuItem {
                objectName: "connectMenuItem"
                text: window.connected ? qsTr("Conectar") : qsTr("Desconectar")
                onTriggered: window.connectOrDisconnect()
            }
            Platform.MenuItem {
                objectName: "quitMenuItem"
                text: qsTr("Sair")
                onTriggered: window.quit()
            }
        }
    }
}
