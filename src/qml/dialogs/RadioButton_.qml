import QtQuick 2.15
import QtQuick.Controls 2.15

// A radio button in the brand colour: a ring with a dot while checked.
RadioButton {
    id: control

    // Material keeps a 48 px touch row; the dialogs' fixed sizes hold
    // their choices at 28.
    verticalPadding: 4

    indicator: Rectangle {
        implicitWidth: 20
        implicitHeight: 20
        x: control.leftPadding
        y: control.height / 2 - height / 2
        radius: 10
        color: "transparent"
        border { color: "#104858"; width: 2 }
        opacity: control.enabled ? 1.0 : 0.3

        Rectangle {
            width: 10
            height: 10
            radius: 5
            anchors.centerIn: parent
            color: "#104858"
            visible: control.checked
        }
    }
    contentItem: Text {
        text: control.text
        font: control.font
        color: "#104858"
        opacity: control.enabled ? 1.0 : 0.3
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
    }
}
