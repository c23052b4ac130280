import QtQuick 2.15
import QtQuick.Controls 2.15

// What the main window shows: the header, the side menu and the page stack.
// The window makes it when it first shows (window is its ApplicationWindow).
Item {
    property alias stackView: stackView
    property alias drawer: drawer

    Component.onCompleted: {
        if (!window.inPortrait)
            drawer.dock()
    }

    ToolBar {
        id: toolBar
        objectName: "header"
        height: 60
        anchors { top: parent.top; left: parent.left; right: parent.right }
        background: Rectangle {
            anchors { fill: parent; margins: 5 }
            color: "transparent"
            radius: 10
            border { width: 1; color: "#cccccc" }
        }

        Item {
            id: menuButton
            objectName: "menuButton"
            Accessible.role: Accessible.Button
            Accessible.name: "id_side_drawer"
            visible: window.inPortrait
            enabled: !window.firstExecution
            width: 50
            anchors { left: parent.left; leftMargin: 5; top: parent.top; bottom: parent.bottom }
            Text {
                anchors.fill: parent
                text: "\uF0C9"
                font { family: "fontello"; pixelSize: 30 }
                color: "grey"
                opacity: menuButton.enabled ? 1 : 0.3
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    if (!window.firstExecution)
                        drawer.open()
                }
            }
        }

        Text {
            id: titleLabel
            objectName: "titleLabel"
            text: window.currentTitle
            textFormat: Text.PlainText
            color: "#444444"
            font.pixelSize: 17
            font.family: text.indexOf("\uF2C1") !== -1 ? "certificate" : "fontello"
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            anchors {
                left: window.inPortrait ? menuButton.right : parent.left
                leftMargin: window.inPortrait ? 0 : drawer.width
                right: parent.right
                rightMargin: 10
                top: parent.top
                bottom: parent.bottom
            }
        }
    }

    MenuLateral {
        id: drawer
        objectName: "sideMenu"
        width: 210
        height: window.height
        modal: window.inPortrait
        interactive: window.inPortrait
        closePolicy: window.inPortrait ? Popup.CloseOnEscape | Popup.CloseOnPressOutside : Popup.NoAutoClose
        currentItemNumber: window.currentItemNumber
        otpEnabled: configModel.otpEnable === "true"
        onTitleClicked: {
            if (window.inPortrait)
                drawer.close()
        }
        onEntryClicked: window.openEntry(page, action)
    }

    StackView {
        id: stackView
        objectName: "StackView"
        initialItem: "Historico.qml"
        anchors {
            top: toolBar.bottom
            left: parent.left
            right: parent.right
            bottom: parent.bottom
            leftMargin: window.inPortrait ? 0 : drawer.width
            bottomMargin: 40
        }

        // The popup bridge's way onto the stack (after a signature, say).
        function pushView(file) {
            push(file)
        }

        pushEnter: Transition {}
        pushExit: Transition {}
        popEnter: Transition {}
        popExit: Transition {}
        replaceEnter: Transition {}
        replaceExit: Transition {}
    }
}
