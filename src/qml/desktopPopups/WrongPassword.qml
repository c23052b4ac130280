import QtQuick 2.15
import "../dialogs"

Item {
    id: root
    property string message: "Erro desconhecido"
    property bool popupError: false
    property bool popupVisibleButtonReject: false
    property string popupTitle: "Aviso"

    signal close()
    signal confirm()
    signal reject()
    signal tryAgain()

    anchors.fill: parent
    Rectangle { anchors.fill: parent; color: "white" }

    WrongPasswordDialog {
        id: dialog
        visible: true
        // The dialog shows it as text, with its line breaks.
        warningText: root.message
        error: root.popupError
        _title: root.popupTitle
        visibleButtonReject: root.popupVisibleButtonReject
        Connections {
            target: dialog.acceptButton
            function onClicked() { root.close(); root.confirm() }
        }
        Connections {
            target: dialog.rejectedButton
            function onClicked() { root.close(); root.reject() }
        }
        Connections {
            target: dialog.tryAgainButton
            function onClicked() { root.close(); root.tryAgain() }
        }
    }
}
