import QtQuick 2.15
import QtGraphicalEffects 1.12

// The soft shadow under a floating button, in a file of its own so that only
// buttons that float load the effects module.
DropShadow {
    radius: 8
    samples: 17
    verticalOffset: 3
    color: "#60000000"
}
