import QtQuick 2.15
import QtQuick.Controls 2.15

// One section of the settings page: its title and the text below it, a
// control at their right (side), more controls under them and a separator.
// A clickable section reports clicks on its texts while rowEnabled holds.
Column {
    id: section
    property string title: ""
    property string subtitle: ""
    property bool clickable: false
    // The texts' part: greyed and deaf while false; the controls keep their own state.
    property bool rowEnabled: true
    property alias side: sideSlot.data
    default property alias below: belowSlot.data

    signal clicked()

    width: parent ? parent.width : 0
    spacing: 8
    topPadding: 12

    Item {
        width: parent.width
        height: Math.max(texts.height, sideSlot.childrenRect.height)

        Column {
            id: texts
            spacing: 2
            opacity: section.rowEnabled ? 1 : 0.4
            anchors { left: parent.left; right: sideSlot.left; rightMargin: 10; verticalCenter: parent.verticalCenter }
            Text {
                objectName: "sectionTitle"
                text: section.title
                textFormat: Text.PlainText
                color: "#444444"
                font { pixelSize: 14; bold: true }
                width: parent.width
                elide: Text.ElideRight
            }
            Text {
                objectName: "sectionSubtitle"
                text: section.subtitle
                textFormat: Text.PlainText
                color: "grey"
                font.pixelSize: 12
                width: parent.width
                elide: Text.ElideRight
            }
        }
        MouseArea {
            anchors.fill: texts
            enabled: section.clickable && section.rowEnabled
            cursorShape: section.clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: section.clicked()
        }
        Item {
            id: sideSlot
            width: childrenRect.width
            height: childrenRect.height
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        }
    }
    Column {
        id: belowSlot
        width: parent.width
        spacing: 6
    }
    Rectangle {
        width: parent.width
        height: 1
        color: "#eeeeee"
    }
}
