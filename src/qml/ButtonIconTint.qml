import QtQuick 2.15
import QtGraphicalEffects 1.12

// A picture drawn for light backgrounds, in one colour, for a button in the
// brand colour; in a file of its own so that only buttons with a picture
// load the effects module.
ColorOverlay {
    color: "white"
}
