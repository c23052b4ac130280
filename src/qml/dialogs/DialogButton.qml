import QtQuick 2.15
import QtQuick.Controls 2.15

// A dialog button: 13 px text; Enter and Return click it while it has focus.
Button {
    font.pixelSize: 13
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
