import QtQuick 2.15
import QtQuick.Controls 2.15
import Osmirandel.Popups 1.0

DialogFrame {
    id: wrongPasswordDialog
    objectName: "wrongPasswordDialog"
    width: 300
    height: 220
    _title: "Aviso"
    property string warningText: "Erro desconhecido"
    property bool visibleButtonReject: true
    property alias acceptButton: forgot
    property alias rejectedButton: reject_
    property alias tryAgainButton: tryAgain_

    signal confirm()
    signal reject()
    signal tryAgain()

    contentItem: Item {
        Text {
            id: title
            objectName: "titleText"
            text: wrongPasswordDialog._title
            textFormat: Text.PlainText
            color: wrongPasswordDialog.textColor
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            anchors { top: parent.top; left: parent.left; right: parent.right; margins: 4 }
        }
        Rectangle {
            id: separator
            height: 1
            color: wrongPasswordDialog.textColor
            opacity: 0.2
            anchors { top: parent.top; topMargin: 25; left: parent.left; right: parent.right }
        }
        TextEdit {
            id: body
            objectName: "bodyText"
            // Line breaks kept; a text of the service stays text.
            text: NoticeText.markup(wrongPasswordDialog.warningText)
            textFormat: TextEdit.RichText
            readOnly: true
            selectByMouse: wrongPasswordDialog.error
            color: wrongPasswordDialog.textColor
            font.pixelSize: 13
            wrapMode: TextEdit.Wrap
            horizontalAlignment: TextEdit.AlignHCenter
            anchors { top: separator.bottom; left: parent.left; right: parent.right; bottom: buttons.top; margins: 10 }
        }
        Item {
            id: buttons
            width: wrongPasswordDialog.visibleButtonReject ? 260 : 100
            height: 40
            anchors { bottom: forgot.top; bottomMargin: 4; horizontalCenter: parent.horizontalCenter }
            DialogButton {
                id: tryAgain_
                objectName: "tryAgainButton"
                text: "Tentar novamente"
                width: wrongPasswordDialog.visibleButtonReject ? 150 : 100
                anchors.right: parent.right
                focus: true
                onClicked: { wrongPasswordDialog.close(); wrongPasswordDialog.tryAgain() }
            }
            DialogButton {
                id: reject_
                objectName: "rejectButton"
                text: "Cancelar"
                width: 100
                visible: wrongPasswordDialog.visibleButtonReject
                anchors { right: tryAgain_.left; rightMargin: 10 }
                onClicked: { wrongPasswordDialog.close(); wrongPasswordDialog.reject() }
            }
        }
        DialogButton {
            id: forgot
            objectName: "forgotButton"
            flat: true
            contentItem: Text {
                text: "<font color=\"#0000ff\">Esqueceu a senha?</font>"
                textFormat: Text.RichText
                font.pixelSize: 13
                horizontalAlignment: Text.AlignHCenter
            }
            background: Rectangle { color: "white" }
            anchors { bottom: parent.bottom; bottomMargin: 6; horizontalCenter: parent.horizontalCenter }
            onClicked: { wrongPasswordDialog.close(); wrongPasswordDialog.confirm() }
        }
    }
}
