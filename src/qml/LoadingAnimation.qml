import QtQuick 2.15
import QtQuick.Controls 2.15

// Eight grey dots turning on a circle while running.
BusyIndicator {
    id: indicator
    implicitWidth: 64
    implicitHeight: 64
    contentItem: Item {
        implicitWidth: 64
        implicitHeight: 64
        opacity: indicator.running ? 1 : 0
        Behavior on opacity { OpacityAnimator { duration: 250 } }
        Item {
            id: ring
            anchors.fill: parent
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1750
                loops: Animation.Infinite
                running: indicator.running && indicator.visible
            }
            Repeater {
                model: 8
                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    color: "#888888"
                    x: ring.width / 2 - width / 2 + (ring.width / 2 - width) * Math.cos(index * Math.PI / 4)
                    y: ring.height / 2 - height / 2 + (ring.height / 2 - height) * Math.sin(index * Math.PI / 4)
                }
            }
        }
    }
}
