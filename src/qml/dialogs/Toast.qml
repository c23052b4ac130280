import QtQuick 2.15

// A short notice that fades in, stays and fades out again.
Rectangle {
    id: toast
    property real defaultTime: 3000
    readonly property real fadeTime: 300
    property real time: defaultTime
    property bool selfDestroying: false
    property alias text: message.text

    // The animation has ended: the toast is gone from view.
    signal finished()

    function show(text, duration) {
        message.text = text
        time = duration !== undefined ? Math.max(duration, 2 * fadeTime) : defaultTime
        animation.restart()
    }

    width: Math.min(message.implicitWidth + 20, parent ? parent.width - 20 : message.implicitWidth + 20)
    height: message.height + 20
    radius: 6
    color: "#222222"
    opacity: 0

    Text {
        id: message
        objectName: "toastText"
        color: "white"
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        width: toast.width - 20
        horizontalAlignment: Text.AlignHCenter
        anchors.centerIn: parent
    }

    SequentialAnimation {
        id: animation
        NumberAnimation { target: toast; property: "opacity"; to: 0.9; duration: toast.fadeTime }
        PauseAnimation { duration: toast.time - 2 * toast.fadeTime }
        NumberAnimation { target: toast; property: "opacity"; to: 0; duration: toast.fadeTime }
        onStopped: {
            toast.finished()
            if (toast.selfDestroying)
                toast.destroy()
        }
    }
}
