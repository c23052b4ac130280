import QtQuick 2.15
import QtQuick.Controls 2.15

// A dialog that offers a list of certificates to choose one from: it grows
// with its rows up to 500 high (less in a small window), then scrolls.
DialogFrame {
    id: choice
    property string promptText: ""
    property string cancelButtonText: "Cancelar"
    property alias model: certificates.model
    property alias list: certificates
    property alias cancelButton: cancel
    property string listName: ""
    property string cancelName: ""
    // Room kept free around the dialog in its window.
    property int windowMargin: 20
    // Title, prompt, separator and button; 20 more keep the list clear of them.
    readonly property int fixedHeight: 110

    signal rowChosen(int index, string serial)
    signal cancelled()

    width: Math.min(400, windowWidth - windowMargin)
    height: Math.min(certificates.count * (certificates.itemHeigth + 5 + certificates.spacing) + fixedHeight + 20,
                     Math.min(500, windowHeight - windowMargin))

    contentItem: Item {
        DialogHeading { text: choice._title; textColor: choice.textColor }
        Text {
            id: prompt
            objectName: "promptText"
            text: choice.promptText
            textFormat: Text.PlainText
            font.pixelSize: 13
            height: 20
            horizontalAlignment: Text.AlignHCenter
            anchors { top: parent.top; topMargin: 30; left: parent.left; right: parent.right; margins: 10 }
        }
        CertficadosList {
            id: certificates
            Accessible.name: choice.listName
            paddingOnLast: false
            anchors { top: prompt.bottom; topMargin: 10; bottom: bottomSeparator.top; bottomMargin: 10; left: parent.left; right: parent.right }
            onClicked: choice.rowChosen(index, serial)
        }
        Rectangle {
            id: bottomSeparator
            height: 1
            color: "#eeeeee"
            anchors { bottom: cancel.top; bottomMargin: 9; left: parent.left; right: parent.right }
        }
        DialogButton {
            id: cancel
            objectName: "cancelButton"
            Accessible.name: choice.cancelName
            text: choice.cancelButtonText
            width: 100
            height: 40
            anchors { bottom: parent.bottom; bottomMargin: 10; horizontalCenter: parent.horizontalCenter }
            onClicked: choice.cancelled()
        }
    }
}
