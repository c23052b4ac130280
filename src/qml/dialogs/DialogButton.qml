import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A dialog button in the brand colour, darker while pressed, with its text
// in white at 13 px as written (Material would set it in capitals); Enter
// and Return click it while it has focus.
Button {
    font.pixelSize: 13
    font.capitalization: Font.MixedCase
    Material.background: down ? "#083848" : "#104858"
    Material.foreground: "white"
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
