import QtQuick 2.15
import QtQuick.Controls 2.15

// A button in the brand colour, darker while pressed, with white text: an
// optional glyph of the icon font or picture (in white) before it, and an
// optional drop shadow for buttons that float over a page.
Button {
    id: control
    property string glyph: ""
    property int glyphSize: 18
    property string iconSource: ""
    property real radius: 4
    property bool shadow: false

    font.pixelSize: 13
    // Material's capitals and insets would change the text and shrink the
    // fill: the button is drawn as large as it is.
    font.capitalization: Font.MixedCase
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    height: 36

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 6
            Text {
                visible: control.glyph !== ""
                text: control.glyph
                font { family: "fontello"; pixelSize: control.glyphSize }
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
            Item {
                objectName: "icon"
                visible: control.iconSource !== ""
                width: 22
                height: 22
                anchors.verticalCenter: parent.verticalCenter
                Image {
                    id: picture
                    anchors.fill: parent
                    source: control.iconSource
                    sourceSize { width: 22; height: 22 }
                }
                // White as the text: the pictures are drawn in the brand colour
                // for the side menu's light background.
                Loader {
                    anchors.fill: parent
                    active: control.iconSource !== ""
                    source: "ButtonIconTint.qml"
                    onLoaded: item.source = picture
                }
            }
            Text {
                visible: control.text !== ""
                text: control.text
                font: control.font
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Item {
        implicitWidth: 100
        implicitHeight: 36
        Loader {
            anchors.fill: fill
            z: -1
            active: control.shadow
            source: "ButtonShadow.qml"
            onLoaded: item.source = fill
        }
        Rectangle {
            id: fill
            anchors.fill: parent
            radius: control.radius
            color: control.down ? "#083848" : "#104858"
            opacity: control.enabled ? 1 : 0.3
        }
    }
}
