import QtQuick 2.15

// One side-menu entry: icon and text, highlighted while its page shows.
Rectangle {
    id: entry
    property string text: ""
    property string iconSource: ""
    property int itemNumber: 0
    property bool selected: false

    signal clicked()

    height: 40
    color: selected ? "#44006983" : "transparent"

    Image {
        id: icon
        source: entry.iconSource
        width: 30
        height: 30
        sourceSize { width: 30; height: 30 }
        anchors { left: parent.left; leftMargin: 15; verticalCenter: parent.verticalCenter }
    }
    Text {
        text: entry.text
        font { family: "AmpleSoft"; pixelSize: 14 }
        color: "#444444"
        anchors { left: icon.right; leftMargin: 15; verticalCenter: parent.verticalCenter }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: entry.clicked()
    }
}
