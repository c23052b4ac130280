import QtQuick 2.15
import QtQuick.Controls 2.15
import ".."

DialogFrame {
    id: warningPopup
    objectName: "loadingDialog"
    width: 300
    height: 180
    _title: "Realizando Assinatura"
    property string _text: "Assinando..."

    contentItem: Item {
        focus: true
        Keys.onReturnPressed: warningPopup.close()
        Keys.onEnterPressed: warningPopup.close()
        Text {
            id: title
            objectName: "titleText"
            text: warningPopup._title
            textFormat: Text.PlainText
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            anchors { top: parent.top; left: parent.left; right: parent.right; margins: 4 }
        }
        Rectangle {
            id: separator
            height: 1
            color: "black"
            opacity: 0.2
            anchors { top: parent.top; topMargin: 25; left: parent.left; right: parent.right }
        }
        Text {
            id: body
            objectName: "bodyText"
            text: warningPopup._text
            textFormat: Text.PlainText
            font.pixelSize: 13
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            anchors { top: separator.bottom; topMargin: 10; left: parent.left; right: parent.right; margins: 10 }
        }
        LoadingAnimation {
            running: true
            anchors { top: body.bottom; topMargin: 10; horizontalCenter: parent.horizontalCenter }
        }
    }
}
