import QtQuick 2.15
import QtQuick.Controls 2.15
import Osmirandel.Popups 1.0

DialogFrame {
    id: warningPopup
    objectName: "warningPopup"
    width: 300
    height: 200
    _title: "Aviso"
    property string warningText: "Erro desconhecido"
    property string buttonAcceptText: "Ok"
    property string buttonRejectText: "Cancelar"
    property bool visibleButtonReject: false
    property bool isConnectionCertificate: false
    property alias acceptButton: accept
    property alias rejectedButton: reject_

    signal confirm()
    signal reject()

    readonly property bool longAccept: buttonAcceptText.length > 13

    contentItem: Item {
        Text {
            id: title
            objectName: "titleText"
            text: warningPopup._title
            textFormat: Text.PlainText
            color: warningPopup.textColor
            font.pixelSize: 14
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            anchors { top: parent.top; left: parent.left; right: parent.right; margins: 4 }
        }
        Rectangle {
            id: separator
            height: 1
            color: warningPopup.textColor
            opacity: 0.2
            anchors { top: parent.top; topMargin: 25; left: parent.left; right: parent.right }
        }
        TextEdit {
            id: body
            objectName: "bodyText"
            // A line break shows as one; a text of the service or of a
            // peer stays text, never markup (only https links are links).
            text: NoticeText.markup(warningPopup.warningText)
            textFormat: TextEdit.RichText
            readOnly: true
            selectByMouse: warningPopup.error
            color: warningPopup.textColor
            font.pixelSize: 13
            wrapMode: TextEdit.Wrap
            horizontalAlignment: TextEdit.AlignHCenter
            // Only https links leave for the browser.
            onLinkActivated: if (link.split(":")[0].toLowerCase() === "https") Qt.openUrlExternally(link)
            anchors { top: separator.bottom; left: parent.left; right: parent.right; bottom: buttons.top; margins: 10 }
        }
        Item {
            id: buttons
            width: accept.width + (warningPopup.visibleButtonReject ? reject_.width + 10 : 0)
            height: 40
            anchors { bottom: parent.bottom; bottomMargin: 10; horizontalCenter: parent.horizontalCenter }
            DialogButton {
                id: accept
                objectName: "acceptButton"
                Accessible.name: "id_warning_dialog_accept"
                text: warningPopup.buttonAcceptText
                // Wider still when its text needs it ("Solicitar Créditos"):
                // a button's text is never cut.
                width: Math.max(warningPopup.longAccept ? 120 : 100, implicitWidth)
                anchors.right: parent.right
                focus: !warningPopup.visibleButtonReject
                onClicked: { warningPopup.close(); warningPopup.confirm() }
            }
            DialogButton {
                id: reject_
                objectName: "rejectButton"
                Accessible.name: "id_warning_dialog_reject"
                text: warningPopup.buttonRejectText
                width: 100
                visible: warningPopup.visibleButtonReject
                focus: warningPopup.visibleButtonReject
                anchors { right: accept.left; rightMargin: 10 }
                onClicked: { warningPopup.close(); warningPopup.reject() }
            }
        }
    }
}
