import QtQuick 2.15
import QtTest 1.15
import "../screens.js" as Screens

// The one-time password page over the real settings and certificate list.
TestCase {
    id: testCase
    name: "TokenizarPage"
    when: windowShown

    readonly property string seed: "JBSWY3DPEHPK3PXP"

    function init() {
        fixtures.dropOtp()
        fixtures.clearCertificates()
        fixtures.clearLog()
        importFlow.clear()
        configModel.otpPageDoneLoading()
        verify(fixtures.addCertificate("AA01", "Arquivo da Silva", "A1"))
        verify(fixtures.addCertificate("BB02", "Token da Silva", "A3"))
        verify(fixtures.addCertificate("CC03", "Nuvem da Silva", "HSM"))
        certificadoModel.loadAll()
        certificadoModel.stopTimer()
    }

    function openPage() {
        var window = Screens.openMainWindow(testCase)
        window.stackView.replace(null, "qrc:/qml/Tokenizar.qml")
        compare(window.currentPage.file, "Tokenizar.qml")
        return window.currentPage
    }

    // Rows are made at the list's next layout.
    function row(page, index) {
        var list = findChild(page, "tokenCertificateList")
        tryVerify(function() { return findChild(list, "certificateRow" + index) !== null }, 3000, "row " + index)
        return findChild(list, "certificateRow" + index)
    }

    function test_secondsInWindow_data() {
        return [
            { tag: "0", second: 0, spent: 0 }, { tag: "1", second: 1, spent: 1 }, { tag: "29", second: 29, spent: 29 },
            { tag: "30", second: 30, spent: 0 }, { tag: "31", second: 31, spent: 1 }, { tag: "45", second: 45, spent: 15 },
            { tag: "59", second: 59, spent: 29 }
        ]
    }

    function test_secondsInWindow(data) {
        var page = openPage()
        compare(page.secondsInWindow(new Date(2026, 11, 26, 10, 15, data.second)), data.spent)
        page.currentValueTimerOtp = data.spent
        compare(findChild(page, "secondsText").text, (30 - data.spent) + " segundos")
        compare(findChild(page, "otpProgress").value, data.spent)
    }

    function test_codeToCopy_data() {
        return [ { tag: "software", code: "0 123 456", copied: "0123456" },
                 { tag: "cloud", code: "1 987 654", copied: "1987654" } ]
    }

    function test_codeToCopy(data) {
        compare(openPage().codeToCopy(data.code), data.copied)
    }

    function test_choiceLeavesOutTokens() {
        var page = openPage()
        compare(page.title, "\uF2C1 Selecione o certificado para tokenizar")
        verify(findChild(page, "certificateChoice").visible)
        var list = findChild(page, "tokenCertificateList")
        tryCompare(list, "count", 3)
        for (var i = 0; i < 3; ++i) {
            var item = row(page, i)
            var token = certificadoModel.get(i).type === "A3"
            compare(item.visible, !token)
            compare(findChild(item, "separator").visible, false)
        }
    }

    function test_chooseAndContinue() {
        var page = openPage()
        var buttons = findChild(page, "continueButton")
        verify(!buttons.visible)
        var index = certificadoModel.get(0).serial === "AA01" ? 0 : (certificadoModel.get(1).serial === "AA01" ? 1 : 2)
        mouseClick(row(page, index))
        verify(page.isSelected)
        verify(findChild(row(page, index), "selectionBorder").visible)
        verify(fixtures.logContains("Certificado selecionado: " + index))
        verify(buttons.visible)
        mouseClick(buttons)
        compare(importFlow.calls, ["createOTP(AA01)"])
        compare(page.title, "\uF2C1 Certificado")
        verify(configModel.isOtpPageLoading())
    }

    // The certificate asked for is the one clicked, even when the list was
    // reloaded in another order meanwhile.
    function test_continueWithTheCertificateClicked() {
        var page = openPage()
        var list = findChild(page, "tokenCertificateList")
        var index = -1
        for (var i = 0; i < list.count; ++i)
            if (certificadoModel.get(i).serial === "CC03")
                index = i
        mouseClick(row(page, index))
        verify(fixtures.deleteCertificateRow("AA01"))
        certificadoModel.loadAll()
        certificadoModel.stopTimer()
        mouseClick(findChild(page, "continueButton"))
        compare(importFlow.calls, ["createOTP(CC03)"])
    }

    function test_cancelTheChoice() {
        var page = openPage()
        mouseClick(row(page, 0))
        mouseClick(findChild(page, "cancelChoiceButton"))
        verify(!page.isSelected)
        compare(findChild(page, "tokenCertificateList").itemSelectedTokenizar, -1)
        verify(!findChild(page, "continueButton").visible)
        verify(fixtures.logContains("rejeitar"))
        compare(importFlow.calls.length, 0)
    }

    // The code shows once the service granted it, and copies without blanks.
    function test_codeArrivesAndCopies() {
        var page = openPage()
        mouseClick(row(page, certificadoModel.get(0).serial === "AA01" ? 0 : 1))
        mouseClick(findChild(page, "continueButton"))
        fixtures.grantOtp("AA01", seed, 300)
        tryVerify(function() { return page.confirm }, 3000, "the code shows")
        verify(findChild(page, "codeView").visible)
        verify(!findChild(page, "certificateChoice").visible)
        var code = findChild(page, "otpCode")
        verify(/^0 \d{3} \d{3}$/.test(code.text), code.text)
        compare(findChild(page, "codeCard").width, 450)
        compare(findChild(page, "codeCard").height, 400)
        compare(findChild(page, "codeCard").color, "#f7f7f7")
        compare(code.color, "#014179")
        var certificate = findChild(page, "otpCertificate")
        compare(certificate.name, "Arquivo da Silva")
        compare(certificate.type, "A1")
        compare(certificate.identifier, "12345678901")
        compare(findChild(page, "validUntil").text, configModel.otpValidity())
        tryVerify(function() { return !configModel.isOtpPageLoading() }, 3000)

        fixtures.setClipboardText("")
        mouseClick(code)
        var copied = fixtures.clipboardText()
        compare(copied.length, 7)
        compare(copied, code.text.replace(" ", "").replace(" ", ""))
        var toasts = findChild(page, "toastManager")
        compare(toasts.count, 1)
        tryVerify(function() { return findChild(toasts, "toastText") !== null })
        compare(findChild(toasts, "toastText").text, "Código OTP copiado")
        fixtures.setClipboardText("")
        mouseClick(findChild(page, "copyIcon"))
        compare(fixtures.clipboardText().length, 7)
    }

    function test_activeCodeShowsAtOnce() {
        fixtures.grantOtp("CC03", seed, 300)
        var page = openPage()
        verify(page.confirm)
        compare(page.title, "\uF2C1 Certificado")
        verify(/^1 \d{3} \d{3}$/.test(findChild(page, "otpCode").text))
        compare(findChild(page, "otpCertificate").psc, "BIRDID")
        compare(findChild(findChild(page, "otpCertificate"), "detailText").text.indexOf("BIRDID - validade: "), 0)
    }

    // A request that ends without a code (the service unreachable, the
    // authorisation refused or closed) ends the loading state and puts back
    // the title shown before "Continuar", over the list that still shows.
    function test_requestWithoutACode_data() {
        return [ { tag: "first request", cancelFirst: false, title: "\uF2C1 Selecione o certificado para tokenizar" },
                 { tag: "after a cancelled code", cancelFirst: true,
                   title: "\uF2C1 Selecione o certificado que quer tokenizar" } ]
    }

    function test_requestWithoutACode(data) {
        if (data.cancelFirst)
            fixtures.grantOtp("AA01", seed, 300)
        var window = Screens.openMainWindow(testCase)
        window.stackView.replace(null, "qrc:/qml/Tokenizar.qml")
        var page = window.currentPage
        if (data.cancelFirst) {
            mouseClick(findChild(page, "finalizeButton"))
            fixtures.dropOtp()
        }
        compare(page.title, data.title)
        var list = findChild(page, "tokenCertificateList")
        var index = -1
        for (var i = 0; i < list.count; ++i)
            if (certificadoModel.get(i).serial === "CC03")
                index = i
        mouseClick(row(page, index))
        mouseClick(findChild(page, "continueButton"))
        compare(page.title, "\uF2C1 Certificado")
        verify(configModel.isOtpPageLoading())

        importFlow.failOtp()
        verify(!configModel.isOtpPageLoading())
        compare(page.title, data.title)
        compare(window.currentTitle, data.title)
        verify(findChild(page, "certificateChoice").visible)
        verify(!page.confirm)
        // The choice is still made: "Continuar" asks again.
        mouseClick(findChild(page, "continueButton"))
        compare(importFlow.calls[importFlow.calls.length - 1], "createOTP(CC03)")
        verify(configModel.isOtpPageLoading())
    }

    function test_cancelTheCode() {
        fixtures.grantOtp("AA01", seed, 300)
        var page = openPage()
        verify(page.confirm)
        mouseClick(findChild(page, "finalizeButton"))
        // What the import flow does when asked to withdraw the code.
        fixtures.dropOtp()
        verify(!page.confirm)
        compare(page.otpValue, "")
        compare(page.title, "\uF2C1 Selecione o certificado que quer tokenizar")
        compare(importFlow.calls, ["invalidateOTP()"])
        verify(findChild(page, "certificateChoice").visible)
        // A fixed wait on purpose: longer than the page's one-second ticks,
        // and nothing may bring the code back meanwhile.
        wait(1500)
        verify(!page.confirm, "the code does not come back")
    }

    function test_certificateRow_data() {
        return [
            { tag: "software", type: "A1", psc: "", connection: false, detail: "A1 - validade: 31/12/2030" },
            { tag: "cloud", type: "HSM", psc: "BIRDID", connection: false, detail: "BIRDID - validade: 31/12/2030" },
            { tag: "connected", type: "HSM", psc: "VIDAAS", connection: true, detail: "VIDAAS - validade: 31/12/2030 - Conectado" }
        ]
    }

    function test_certificateRow(data) {
        var component = Qt.createComponent("qrc:/qml/CertificateRow.qml")
        var item = createTemporaryObject(component, testCase, { name: "<b>Maria</b>", type: data.type, psc: data.psc,
                                                                 validity: "31/12/2030 23:59:59", identifier: "123",
                                                                 connection: data.connection })
        compare(item.height, 60)
        verify(item.clip)
        compare(findChild(item, "detailText").text, data.detail)
        compare(findChild(item, "nameText").text, "<b>Maria</b>")
        compare(findChild(item, "nameText").textFormat, Text.PlainText)
        compare(findChild(item, "identifierText").text, "123")
    }
}
