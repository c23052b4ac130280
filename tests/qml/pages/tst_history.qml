import QtQuick 2.15
import QtTest 1.15
import "../screens.js" as Screens

TestCase {
    id: testCase
    name: "HistoryPage"
    when: windowShown

    function init() {
        historicoModel.eraseList()
        signatureController.clear()
        configModel.historicoValue = 50
    }

    function page(window) {
        compare(window.currentPage.file, "Historico.qml")
        return window.currentPage
    }

    function test_emptyHistory() {
        var history = page(Screens.openMainWindow(testCase))
        compare(findChild(history, "historyList").count, 0)
        var label = findChild(history, "emptyLabel")
        verify(label.visible)
        compare(label.text, "Nenhuma assinatura salva")
    }

    // Rows are 60 high, the last one 110; a separator above all but the first.
    function test_rows_data() {
        return [ { tag: "one entry", count: 1 }, { tag: "two entries", count: 2 }, { tag: "three entries", count: 3 } ]
    }

    function test_rows(data) {
        for (var i = 0; i < data.count; ++i)
            historicoModel.addNew("PDF", "documento" + i + ".pdf", "Assinado por: Maria")
        var history = page(Screens.openMainWindow(testCase))
        var list = findChild(history, "historyList")
        compare(list.count, data.count)
        verify(!findChild(history, "emptyLabel").visible)
        for (var row = 0; row < data.count; ++row) {
            var delegate = findChild(list, "historyRow" + row)
            verify(delegate, "row " + row)
            compare(delegate.height, row === data.count - 1 ? 110 : 60)
            compare(findChild(delegate, "separator").visible, row > 0)
            compare(findChild(delegate, "typeName").text, "PDF")
            compare(findChild(delegate, "comments").text, "Assinado por: Maria")
        }
        // Newest first.
        compare(findChild(findChild(list, "historyRow0"), "company").text, "documento" + (data.count - 1) + ".pdf")
    }

    // A file name or a signer carrying markup is shown as typed.
    function test_textsArePlain() {
        historicoModel.addNew("XML", "<b>negrito</b><a href=\"http://exemplo\">link</a>", "Assinado por: <i>Ana</i>")
        var history = page(Screens.openMainWindow(testCase))
        var row = findChild(findChild(history, "historyList"), "historyRow0")
        var company = findChild(row, "company")
        compare(company.textFormat, Text.PlainText)
        compare(company.text, "<b>negrito</b><a href=\"http://exemplo\">link</a>")
        compare(findChild(row, "comments").textFormat, Text.PlainText)
        verify(!company.hoveredLink)
    }

    // The picture beside "Assinar" shows on the dark button: drawn in the
    // brand colour, it is painted white there.
    function test_signButtonPictureShows() {
        var window = Screens.openMainWindow(testCase)
        var icon = findChild(findChild(page(window), "signButton"), "icon")
        verify(icon && icon.visible)
        compare(icon.width, 22)
        // The whole window is grabbed (which draws a frame): a grab of an
        // item is cut at its place in its parent, not in the window.
        var corner = icon.mapToItem(window.contentItem, 0, 0)
        tryVerify(function() {
            var image = grabImage(window.contentItem)
            var light = 0
            for (var x = 0; x < icon.width; ++x)
                for (var y = 0; y < icon.height; ++y) {
                    var pixel = image.pixel(Math.round(corner.x) + x, Math.round(corner.y) + y)
                    if (pixel.r > 0.85 && pixel.g > 0.85 && pixel.b > 0.85)
                        ++light
                }
            return light >= icon.width * icon.height / 10
        }, 3000, "the picture shows in white on the button")
    }

    function test_clearAsksFirst() {
        historicoModel.addNew("PDF", "contrato.pdf", "Assinado por: Maria")
        var history = page(Screens.openMainWindow(testCase))
        var dialog = findChild(history, "clearConfirmation")
        mouseClick(findChild(history, "clearButton"))
        compare(dialog.warningText, "Tem certeza que deseja limpar o histórico de assinaturas?")
        Screens.answer(testCase, dialog, "Não")
        compare(findChild(history, "historyList").count, 1)
        compare(fixtures.signatureRows(), 1)
        mouseClick(findChild(history, "clearButton"))
        Screens.answer(testCase, dialog, "Sim")
        compare(findChild(history, "historyList").count, 0)
        compare(fixtures.signatureRows(), 0)
    }

    function test_signTheFileChosen() {
        var folder = fixtures.makeFolder("assinaturas")
        configModel.signatureFolder = folder
        var path = fixtures.makeFile("contrato.pdf")
        var history = page(Screens.openMainWindow(testCase))
        mouseClick(findChild(history, "signButton"))
        tryVerify(function() { return fixtures.fileDialogShown() }, 5000, "the file dialog shows")
        var dialog = fixtures.fileDialog()
        compare(dialog.title, "Selecione o arquivo que deseja assinar")
        compare(dialog.filters, ["Todos os Arquivos (*)"])
        compare(dialog.folder, folder)
        verify(fixtures.chooseInFileDialog(path))
        tryCompare(signatureController, "calls", ["signLocalDoc(file://" + path + ")"])
    }
}
