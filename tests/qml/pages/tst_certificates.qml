import QtQuick 2.15
import QtTest 1.15
import "../screens.js" as Screens

TestCase {
    id: testCase
    name: "CertificatesPage"
    when: windowShown

    function init() {
        fixtures.clearCertificates()
        importFlow.clear()
        fixtures.clearLog()
    }

    function cleanup() {
        certificadoModel.stopTimer()
    }

    function openPage() {
        var window = Screens.openMainWindow(testCase)
        Screens.clickEntry(testCase, window, "id_side_certificate")
        compare(window.currentPage.file, "Certificados.qml")
        return window
    }

    function row(window, index) {
        var item = findChild(findChild(window.currentPage, "certificateList"), "certificateRow" + index)
        verify(item, "row " + index)
        return item
    }

    function test_emptyList() {
        var window = openPage()
        var label = findChild(window.currentPage, "emptyLabel")
        verify(label.visible)
        compare(label.text, "Importe um certificado clicando no botão abaixo")
    }

    // Token and connected certificates show their details without actions;
    // only a cloud certificate can be removed here.
    function test_details_data() {
        return [
            { tag: "A1", type: "A1", dialog: "certificateInfoDialog", removal: false },
            { tag: "A3", type: "A3", dialog: "certificateInfoDialogToken", removal: false },
            { tag: "HSM", type: "HSM", dialog: "certificateInfoDialog", removal: true }
        ]
    }

    function test_details(data) {
        verify(fixtures.addCertificate("0A0B", "Maria da Silva", data.type))
        var window = openPage()
        tryVerify(function() { return findChild(findChild(window.currentPage, "certificateList"), "certificateRow0") })
        mouseClick(row(window, 0))
        var dialog = findChild(window.currentPage, data.dialog)
        tryVerify(function() { return dialog.opened })
        compare(dialog.certName, "Maria da Silva")
        compare(dialog.serial, "0A0B")
        compare(dialog.type, data.type)
        compare(dialog.removeButton.visible, data.removal)
        Screens.answer(testCase, dialog, "Ok")
    }

    // The certificate removed is the one clicked, even when the list was
    // reloaded in another order between the click and the confirmation.
    function test_removesTheCertificateClicked() {
        verify(fixtures.addCertificate("AA01", "Primeiro", "HSM"))
        verify(fixtures.addCertificate("BB02", "Segundo", "HSM"))
        verify(fixtures.addCertificate("CC03", "Terceiro", "HSM"))
        var window = openPage()
        tryVerify(function() { return findChild(findChild(window.currentPage, "certificateList"), "certificateRow2") })
        mouseClick(row(window, 1))
        var details = findChild(window.currentPage, "certificateInfoDialog")
        tryVerify(function() { return details.opened })
        compare(details.serial, "BB02")
        // Another flow removes the first one; the reload moves the rest up.
        verify(fixtures.deleteCertificateRow("AA01"))
        certificadoModel.loadAll()
        compare(certificadoModel.get(1).serial, "CC03")
        mouseClick(details.removeButton)
        var confirmation = findChild(window.currentPage, "id_certificate_dialog")
        compare(confirmation.warningText, "Tem certeza que deseja remover o certificado?")
        Screens.answer(testCase, confirmation, "Sim")
        compare(fixtures.tableSerials(), ["CC03"])
    }

    function test_removalCanBeRefused() {
        verify(fixtures.addCertificate("AA01", "Primeiro", "HSM"))
        var window = openPage()
        tryVerify(function() { return findChild(findChild(window.currentPage, "certificateList"), "certificateRow0") })
        mouseClick(row(window, 0))
        var details = findChild(window.currentPage, "certificateInfoDialog")
        tryVerify(function() { return details.opened })
        mouseClick(details.removeButton)
        Screens.answer(testCase, findChild(window.currentPage, "id_certificate_dialog"), "Não")
        compare(fixtures.tableSerials(), ["AA01"])
    }

    function chooseType(window, option) {
        mouseClick(findChild(window.currentPage, "importButton"))
        var choice = findChild(window.currentPage, "chooseCertTypePopup")
        tryVerify(function() { return choice.opened })
        mouseClick(findChild(choice.contentItem, option))
        mouseClick(findChild(choice.contentItem, "acceptButton"))
        tryVerify(function() { return !choice.visible })
    }

    function test_importFromTheCloud() {
        var window = openPage()
        chooseType(window, "cloudOption")
        var providers = findChild(window.currentPage, "chooseHsmPopup")
        tryVerify(function() { return providers.opened })
        mouseClick(findChild(providers.contentItem, "acceptButton"))
        compare(importFlow.calls, ["importHsmCertificate(BirdID, false, false)"])
    }

    function test_importAFile() {
        var path = fixtures.makeFile("certificado.pfx")
        var window = openPage()
        chooseType(window, "fileOption")
        tryVerify(function() { return fixtures.fileDialogShown() }, 5000, "the file dialog shows")
        var dialog = fixtures.fileDialog()
        compare(dialog.title, "Selecione o seu certificado digital")
        compare(dialog.filters, ["Arquivo pkcs12 (*.pfx *.p12)", "Todos os Arquivos (*)"])
        verify(fixtures.chooseInFileDialog(path))
        tryCompare(importFlow, "calls", ["importA1Certificate(file://" + path + ")"])
        verify(fixtures.logContains("file: file://" + path))
    }

    function test_tokensNeedNoImport() {
        var window = openPage()
        chooseType(window, "tokenOption")
        var notice = findChild(window.currentPage, "tokenSmartCardInfo")
        tryVerify(function() { return notice.opened })
        compare(notice._title, "Importação Token ou SmartCard")
        compare(notice.warningText, "Certificados em Token ou SmartCard não precisam ser importados, basta inseri-los para que sejam reconhecidos")
        verify(!notice.rejectedButton.visible)
        Screens.answer(testCase, notice, "Ok")
        compare(importFlow.calls.length, 0)
    }
}
