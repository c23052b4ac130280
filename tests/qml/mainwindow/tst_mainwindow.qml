import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import Qt.labs.platform 1.1 as Platform
import "../screens.js" as Screens

TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    function init() {
        fixtures.clearCertificates()
        fixtures.clearLog()
        fixtures.clearPopups()
        importFlow.clear()
        configModel.setOtpEnable("true")
    }

    // Each entry shows its page as the only one on the stack, runs its extra
    // action, highlights itself and leaves the certificate reload running
    // only on the certificates page.
    function test_sideMenu_data() {
        return [
            { tag: "Assinaturas", entry: "id_side_history", file: "Historico.qml", number: 1,
              title: "\uE815 Assinaturas", reload: false },
            { tag: "Certificados", entry: "id_side_certificate", file: "Certificados.qml", number: 3,
              title: "\uF2C3 Certificados", reload: true },
            { tag: "Tokenizar", entry: "id_side_token", file: "OTPAuth.qml", number: -1, title: "", reload: false },
            { tag: "Como Funciona", entry: "id_side_help", file: "Historico.qml", number: 1,
              title: "\uE815 Assinaturas", reload: false },
            { tag: "Configurações", entry: "id_side_config", file: "Configuracoes.qml", number: 10,
              title: "\uE806 Configurações ", reload: false }
        ]
    }

    function test_sideMenu(data) {
        var window = Screens.openMainWindow(testCase)
        // From another page, so that each entry's own page shows.
        if (data.entry !== "id_side_help")
            window.stackView.replace(null, data.file === "Configuracoes.qml" ? "qrc:/qml/Historico.qml" : "qrc:/qml/Configuracoes.qml")
        fixtures.addSignatureRow("contrato.pdf", "Assinado por: Maria")
        var item = Screens.clickEntry(testCase, window, data.entry)
        tryCompare(window.stackView, "depth", 1)
        compare(window.currentPage.file, data.file)
        compare(window.currentItemNumber, data.number)
        compare(window.currentTitle, data.title)
        compare(findChild(window, "titleLabel").text, data.title)
        compare(fixtures.certificateTimerRunning(), data.reload)
        // No entry carries the settings page's number; the gate has none.
        compare(item.selected, data.number === item.itemNumber)
        if (data.entry === "id_side_history")
            tryCompare(findChild(window.currentPage, "historyList"), "count", 1)
        compare(fixtures.popupCount("web"), data.entry === "id_side_help" ? 1 : 0)
        if (data.entry === "id_side_help")
            verify(fixtures.lastPopupMessage("web").indexOf("/onboarding/index.html?client=signer") !== -1)
        certificadoModel.stopTimer()
        historicoModel.eraseList()
    }

    function test_entryOfTheShownPageMakesAFreshCopy() {
        var window = Screens.openMainWindow(testCase)
        var first = window.currentPage
        Screens.clickEntry(testCase, window, "id_side_history")
        verify(window.currentPage !== first)
        compare(window.currentPage.file, "Historico.qml")
    }

    function test_tokenEntryFollowsTheSetting() {
        var window = Screens.openMainWindow(testCase)
        var item = Screens.entry(testCase, window, "id_side_token")
        verify(item.visible)
        configModel.setOtpEnable("false")
        verify(!item.visible)
        configModel.setOtpEnable("true")
        verify(item.visible)
    }

    function test_firstExecutionBlocksTheMenu() {
        var window = Screens.openMainWindow(testCase, 500)
        window.firstExecution = true
        var button = findChild(window, "menuButton")
        verify(!button.enabled)
        mouseClick(button)
        verify(!window.drawer.visible, "the click opens nothing")
        window.drawer.open()
        tryVerify(function() { return window.drawer.position === 1 })
        Screens.clickEntry(testCase, window, "id_side_config")
        compare(window.currentPage.file, "Historico.qml")
        compare(fixtures.popupCount("web"), 0)
    }

    function test_wideWindowDocksTheMenu() {
        var window = Screens.openMainWindow(testCase, 776)
        tryCompare(window.drawer, "position", 1)
        verify(!window.drawer.modal)
        verify(!window.drawer.interactive)
        verify(!findChild(window, "menuButton").visible)
        compare(window.stackView.x, 210)
        compare(window.stackView.width, 776 - 210)
        compare(window.stackView.height, 480 - 60 - 40)
        compare(findChild(window, "titleLabel").x, 210)
        // A click on the page leaves the docked menu where it is.
        mouseClick(window.stackView, 300, 100)
        compare(window.drawer.position, 1)
    }

    function test_narrowWindowHidesTheMenu() {
        var window = Screens.openMainWindow(testCase, 776)
        tryCompare(window.drawer, "position", 1)
        window.width = 549
        tryCompare(window.drawer, "visible", false)
        verify(window.drawer.modal)
        var button = findChild(window, "menuButton")
        verify(button.visible)
        compare(window.stackView.x, 0)
        mouseClick(button)
        tryCompare(window.drawer, "position", 1)
        // Choosing a page closes the menu again.
        Screens.clickEntry(testCase, window, "id_side_certificate")
        tryCompare(window.drawer, "visible", false)
        compare(window.currentPage.file, "Certificados.qml")
        certificadoModel.stopTimer()
        // The product name closes it too.
        mouseClick(button)
        tryCompare(window.drawer, "position", 1)
        mouseClick(findChild(window.drawer.contentItem, "productName"))
        tryCompare(window.drawer, "visible", false)
        window.width = 550
        tryCompare(window.drawer, "position", 1)
        // The display confirms each size in its own time.
        tryVerify(function() { return window.width === 550 && !button.visible && window.stackView.x === 210 })
    }

    // Closing leaves the history page and no certificate reload behind; the
    // window is hidden in the tray, or minimised where there is none.
    function test_closeKeepsTheApplication_data() {
        return [ { tag: "without a system tray", tray: false }, { tag: "with a system tray", tray: true } ]
    }

    function test_closeKeepsTheApplication(data) {
        var window = Screens.openMainWindow(testCase)
        var trayIcon = findChild(window, "SystemTrayIcon")
        if (data.tray) {
            verify(fixtures.startTray())
            tryVerify(function() { return trayIcon.available }, 10000, "the tray is there")
        } else {
            fixtures.stopTray()
            tryVerify(function() { return !trayIcon.available }, 10000, "no tray")
        }
        Screens.clickEntry(testCase, window, "id_side_certificate")
        verify(fixtures.certificateTimerRunning())
        window.close()
        compare(window.currentPage.file, "Historico.qml")
        compare(window.stackView.depth, 1)
        verify(!fixtures.certificateTimerRunning())
        if (data.tray) {
            tryVerify(function() { return !window.visible })
        } else {
            verify(window.visible)
            tryCompare(window, "visibility", Window.Minimized)
        }
        window.showNormal()
        tryVerify(function() { return window.visible && window.visibility !== Window.Minimized })
        compare(window.currentPage.file, "Historico.qml")
        fixtures.stopTray()
    }

    function test_hiddenWithoutTrayIsMinimised() {
        fixtures.stopTray()
        var component = Qt.createComponent("qrc:/qml/main.qml")
        var window = createTemporaryObject(component, testCase)
        verify(!findChild(window, "SystemTrayIcon").available)
        // A start by a connection link leaves the window hidden.
        tryVerify(function() { return window.visible }, 3000, "the window can be reached")
        compare(window.visibility, Window.Minimized)
    }

    function test_applicationState() {
        var window = Screens.openMainWindow(testCase)
        Screens.clickEntry(testCase, window, "id_side_certificate")
        verify(fixtures.focusWindow(window))
        tryCompare(Qt.application, "state", Qt.ApplicationActive)
        verify(fixtures.certificateTimerRunning())
        fixtures.clearLog()
        verify(fixtures.focusElsewhere())
        tryCompare(Qt.application, "state", Qt.ApplicationInactive)
        verify(fixtures.logContains("Application State: Not Visible"))
        verify(!fixtures.certificateTimerRunning())
        verify(fixtures.focusWindow(window))
        tryCompare(Qt.application, "state", Qt.ApplicationActive)
        verify(fixtures.logContains("Application State: Visible"))
        verify(fixtures.certificateTimerRunning())
        // Elsewhere than the certificates page coming back starts nothing.
        Screens.clickEntry(testCase, window, "id_side_history")
        verify(fixtures.focusElsewhere())
        tryCompare(Qt.application, "state", Qt.ApplicationInactive)
        verify(fixtures.focusWindow(window))
        tryCompare(Qt.application, "state", Qt.ApplicationActive)
        verify(!fixtures.certificateTimerRunning())
    }

    function test_trayOpenShowsTheWindow() {
        var window = Screens.openMainWindow(testCase)
        window.hide()
        verify(!window.visible)
        findChild(window, "openMenuItem").triggered()
        tryVerify(function() { return window.visible })
        tryCompare(window, "active", true)
        window.hide()
        findChild(window, "SystemTrayIcon").activated(Platform.SystemTrayIcon.Trigger)
        Screens.afterDeferred(testCase)
        verify(!window.visible, "a single click does nothing")
        findChild(window, "SystemTrayIcon").activated(Platform.SystemTrayIcon.DoubleClick)
        tryVerify(function() { return window.visible })
    }

    function test_trayConnectsAndDisconnects() {
        var window = Screens.openMainWindow(testCase)
        var trayIcon = findChild(window, "SystemTrayIcon")
        var item = findChild(window, "connectMenuItem")
        compare(item.text, "Conectar")
        fixtures.connectCertificate("C0FFEE")
        // Only a context click reads the connection again.
        compare(item.text, "Conectar")
        trayIcon.activated(Platform.SystemTrayIcon.Context)
        compare(item.text, "Desconectar")
        item.triggered()
        verify(!fixtures.certificateConnected())
        compare(item.text, "Conectar")
        compare(importFlow.calls.length, 0)
        item.triggered()
        compare(importFlow.calls, ["openChooseCertTypeConnection()"])
        compare(item.text, "Desconectar")
        trayIcon.activated(Platform.SystemTrayIcon.Context)
        compare(item.text, "Conectar")
    }

    function test_trayMenuEntries() {
        var window = Screens.openMainWindow(testCase)
        var menu = findChild(window, "trayMenu")
        var texts = []
        for (var i = 0; i < menu.items.length; ++i)
            texts.push(menu.items[i].text)
        compare(texts, ["Abrir", "Conectar", "Sair"])
        compare(findChild(window, "SystemTrayIcon").visible, true)
        compare(String(findChild(window, "SystemTrayIcon").icon.source), "qrc:/images/icon.png")
    }

    // The import choice is reachable before any page was shown and over any
    // page; its choice reaches whoever the bridge connected.
    function test_importChoiceOnEveryPage_data() {
        return [ { tag: "window never shown", page: "" }, { tag: "history", page: "id_side_history" },
                 { tag: "certificates", page: "id_side_certificate" }, { tag: "settings", page: "id_side_config" } ]
    }

    function test_importChoiceOnEveryPage(data) {
        chooseCertToImportPopupModel.removeAll()
        chooseCertToImportPopupModel.append("AB01", "Titular Nuvem", "12345678901", "HSM", "AC", "01/01/2030 00:00:00", true)
        var window
        if (data.page === "") {
            window = createTemporaryObject(Qt.createComponent("qrc:/qml/main.qml"), testCase)
            verify(!window.visible)
            verify(window.currentPage === null)
        } else {
            window = Screens.openMainWindow(testCase)
            Screens.clickEntry(testCase, window, data.page)
            certificadoModel.stopTimer()
        }
        var choice = findChild(window, "chooseCertToImportPopup")
        verify(choice)
        var spy = createTemporaryObject(signalSpyComponent, testCase, { target: choice, signalName: "clicked" })
        choice.open()
        tryVerify(function() { return window.visible }, 3000, "the window shows for the choice")
        tryVerify(function() { return choice.dialog && choice.dialog.opened }, 3000)
        var row = findChild(choice.dialog.contentItem, "certificateRow0")
        verify(row)
        waitForRendering(row)
        mouseClick(row)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], 0)
        compare(spy.signalArguments[0][1], "AB01")
        tryVerify(function() { return !choice.dialog.visible })
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
