import QtQuick 2.15
import QtQuick.Controls 2.15

// The frame every dialog shares: modal, closed only by its buttons, fading in
// over a dimmed window, title and separator over the body, error colouring.
Dialog {
    id: frame
    property string _title: "Aviso"
    property bool error: false
    readonly property color textColor: error ? "#ea4335" : "black"
    // The window the dialog is shown in, for dialogs sized after it.
    readonly property real windowWidth: Overlay.overlay ? Overlay.overlay.width : Infinity
    readonly property real windowHeight: Overlay.overlay ? Overlay.overlay.height : Infinity

    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    padding: 0
    topPadding: 0
    header: null
    footer: null

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; duration: 300 }
    }
    // Gone at once when answered, as Material's fading exit would keep a
    // closed dialog on screen and over the next one.
    exit: Transition {}
    Overlay.modal: Rectangle {
        id: dim
        color: Qt.rgba(0, 0, 0, 0.5)
        opacity: 0
        NumberAnimation on opacity { from: 0; to: 1; duration: 300 }
    }
}
