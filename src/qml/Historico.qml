import QtQuick 2.15
import QtQuick.Controls 2.15
import "dialogs"

// The signature history, newest first; documents to sign are chosen here.
Page {
    id: historico
    objectName: "historicoPage"
    property string file: "Historico.qml"
    property int itemNumber: 1
    title: "\uE815 Assinaturas"
    focus: true

    function signFile(fileUrl) {
        if (typeof signatureController !== "undefined" && signatureController)
            signatureController.signLocalDoc(fileUrl)
    }

    ListView {
        id: list_assinaturas
        objectName: "historyList"
        anchors.fill: parent
        model: historicoModel
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        // Companies and signers come from files and certificates: plain text.
        delegate: Rectangle {
            objectName: "historyRow" + index
            width: ListView.view.width
            // The last row leaves room for the floating buttons.
            height: index === list_assinaturas.count - 1 ? 110 : 60
            color: "white"

            Rectangle {
                objectName: "separator"
                visible: index > 0
                height: 1
                color: "#eeeeee"
                anchors { top: parent.top; left: parent.left; right: parent.right }
            }
            Rectangle {
                id: badge
                width: 50
                height: 50
                radius: 25
                color: type_color
                anchors { left: parent.left; leftMargin: 10; top: parent.top; topMargin: 5 }
                Text {
                    objectName: "typeName"
                    anchors { fill: parent; margins: 6 }
                    text: type_name
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 25
                    fontSizeMode: Text.Fit
                    minimumPixelSize: 8
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
            Text {
                id: companyText
                objectName: "company"
                text: company
                textFormat: Text.PlainText
                color: "#444444"
                font.pixelSize: 15
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                elide: Text.ElideMiddle
                anchors { left: badge.right; leftMargin: 10; right: dateText.left; rightMargin: 10; top: parent.top; topMargin: 10 }
            }
            Text {
                objectName: "comments"
                text: comments
                textFormat: Text.PlainText
                color: "grey"
                font.pixelSize: 12
                elide: Text.ElideRight
                anchors { left: companyText.left; right: companyText.right; top: companyText.bottom; topMargin: 4 }
            }
            Text {
                id: dateText
                objectName: "date"
                text: date
                textFormat: Text.PlainText
                color: "#444444"
                font.pixelSize: 12
                anchors { right: parent.right; rightMargin: 10; top: parent.top; topMargin: 10 }
            }
        }
    }

    Label {
        objectName: "emptyLabel"
        visible: list_assinaturas.count === 0
        text: qsTr("Nenhuma assinatura salva")
        color: "#444444"
        anchors.centerIn: parent
    }

    BrandButton {
        objectName: "clearButton"
        Accessible.name: "id_history_button_clear"
        width: 48
        height: 48
        radius: 24
        glyph: "\uF1F8"
        glyphSize: 18
        shadow: true
        anchors { left: parent.left; bottom: parent.bottom; margins: 16 }
        onClicked: clearConfirmation.open()
    }

    BrandButton {
        objectName: "signButton"
        Accessible.name: "id_history_button_sign"
        width: 100
        height: 48
        radius: 24
        iconSource: "qrc:/images/pencil_icon.png"
        text: qsTr("Assinar")
        shadow: true
        anchors { right: parent.right; bottom: parent.bottom; margins: 16 }
        onClicked: fileChooser.open()
    }

    WarningDialog {
        id: clearConfirmation
        objectName: "clearConfirmation"
        warningText: "Tem certeza que deseja limpar o histórico de assinaturas?"
        visibleButtonReject: true
        buttonAcceptText: "Sim"
        buttonRejectText: "Não"
        onConfirm: historicoModel.eraseList()
    }

    FileChooser {
        id: fileChooser
        objectName: "signFileChooser"
        title: "Selecione o arquivo que deseja assinar"
        nameFilters: ["Todos os Arquivos (*)"]
        folder: configModel.signatureFolder
        onChosen: historico.signFile(fileUrl)
    }
}
