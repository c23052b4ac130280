import QtQuick 2.15
import QtQuick.Controls 2.15

// A settings dialog: title, a plain body text, the dialog's own fields
// below it and the row of buttons. A refused entry shows its reason in red
// in place of the body (refuse) until the dialog opens again.
DialogFrame {
    id: form
    property string bodyText: ""
    property string acceptText: "Ok"
    property string rejectText: "Cancelar"
    property bool rejectVisible: true
    property int acceptWidth: 100
    property string acceptName: ""
    property string rejectName: ""
    property string refusal: ""
    property bool refused: false
    property int fieldSpacing: 6
    property alias acceptButton: buttons.acceptButton
    property alias rejectedButton: buttons.rejectButton
    default property alias fields: fieldColumn.data

    signal acceptClicked()
    signal rejectClicked()

    function refuse(reason) {
        refusal = reason
        refused = true
    }

    onAboutToShow: {
        refused = false
        refusal = ""
    }

    contentItem: Item {
        DialogHeading {
            text: form._title
            textColor: form.textColor
        }
        Text {
            id: body
            objectName: "bodyText"
            text: form.refusal !== "" ? form.refusal : form.bodyText
            visible: text !== ""
            textFormat: Text.PlainText
            color: form.refused ? "#ea4335" : form.textColor
            font.pixelSize: 13
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            anchors { top: parent.top; topMargin: 30; left: parent.left; right: parent.right; margins: 10 }
        }
        Column {
            id: fieldColumn
            spacing: form.fieldSpacing
            anchors { top: body.visible ? body.bottom : parent.top; topMargin: body.visible ? 8 : 32; left: parent.left; right: parent.right; leftMargin: 15; rightMargin: 15 }
        }
        DialogButtons {
            id: buttons
            acceptText: form.acceptText
            rejectText: form.rejectText
            rejectVisible: form.rejectVisible
            acceptWidth: form.acceptWidth
            acceptName: form.acceptName
            rejectName: form.rejectName
            anchors { bottom: parent.bottom; bottomMargin: 10; horizontalCenter: parent.horizontalCenter }
            onAccepted: form.acceptClicked()
            onRejected: form.rejectClicked()
        }
    }
}
