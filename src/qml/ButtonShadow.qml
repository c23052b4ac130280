import QtQuick 2.15
import QtGraphicalEffects 1.12

// The soft shadow under a floating button. Buttons load it after they show,
// so the effects module stays out of the start-up.
DropShadow {
    radius: 8
    samples: 17
    verticalOffset: 3
    color: "#60000000"
}
