import QtQuick 2.15

// A dialog's title over its thin separator, 26 high.
Item {
    id: heading
    property string text: ""
    property color textColor: "black"

    height: 26
    anchors { top: parent.top; left: parent.left; right: parent.right }

    Text {
        objectName: "titleText"
        text: heading.text
        textFormat: Text.PlainText
        color: heading.textColor
        font.pixelSize: 14
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        anchors { top: parent.top; left: parent.left; right: parent.right; margins: 4 }
    }
    Rectangle {
        height: 1
        color: heading.textColor
        opacity: 0.2
        anchors { top: parent.top; topMargin: 25; left: parent.left; right: parent.right }
    }
}
