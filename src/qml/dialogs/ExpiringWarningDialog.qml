import QtQuick 2.15
import QtQuick.Controls 2.15

// Notice that a certificate expires soon; the check box asks never to warn
// about it again.
DialogFrame {
    id: expiringWarningPopup
    objectName: "expiringWarningPopup"
    width: 300
    height: 200
    _title: "Expiração de Certificado"
    property string warningText: "Certificado prestes a expirar"
    property string buttonAcceptText: "Ok"
    property string serial: "123"
    property alias acceptButton: buttons.acceptButton

    signal send(string serial, bool warnExpiring)

    contentItem: Item {
        DialogHeading { text: expiringWarningPopup._title; textColor: expiringWarningPopup.textColor }
        Text {
            id: body
            objectName: "bodyText"
            text: expiringWarningPopup.warningText
            textFormat: Text.PlainText
            color: expiringWarningPopup.textColor
            font.pixelSize: 13
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            anchors { top: parent.top; topMargin: 35; left: parent.left; right: parent.right; margins: 10 }
        }
        CheckBox {
            id: neverAgain
            objectName: "neverAgainCheck"
            text: qsTr("Não mostrar mais.")
            anchors { bottom: buttons.top; bottomMargin: 4; horizontalCenter: parent.horizontalCenter }
        }
        DialogButtons {
            id: buttons
            acceptText: expiringWarningPopup.buttonAcceptText
            rejectVisible: false
            anchors { bottom: parent.bottom; bottomMargin: 10; horizontalCenter: parent.horizontalCenter }
            onAccepted: {
                expiringWarningPopup.close()
                expiringWarningPopup.send(expiringWarningPopup.serial, neverAgain.checked)
                neverAgain.checked = false
            }
        }
    }
}
