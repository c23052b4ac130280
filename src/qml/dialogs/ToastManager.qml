import QtQuick 2.15

// The toasts shown, newest at the top; a new one pushes the older ones down.
ListView {
    id: manager

    function show(text, duration) {
        toasts.insert(0, { "text": text, "duration": duration !== undefined ? duration : -1 })
    }

    interactive: false
    spacing: 5
    verticalLayoutDirection: ListView.TopToBottom
    model: ListModel { id: toasts }

    displaced: Transition {
        NumberAnimation { properties: "y"; easing.type: Easing.InOutQuad }
    }

    delegate: Toast {
        anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
        Component.onCompleted: {
            if (model.duration >= 0)
                show(model.text, model.duration)
            else
                show(model.text)
        }
        // Removing the entry takes the toast away; the list owns it.
        onFinished: toasts.remove(index)
    }
}
