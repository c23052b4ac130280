import QtQuick 2.15
import "../dialogs"

Item {
    id: root
    property string message: "Erro desconhecido"
    property bool popupError: false
    property bool popupVisibleButtonReject: false
    property string popupTitle: "Aviso"
    property string acceptText: "Ok"
    property string rejectText: "Cancelar"

    signal close()
    signal confirm()
    signal reject()

    anchors.fill: parent
    Rectangle { anchors.fill: parent; color: "white" }

    WarningDialog {
        id: dialog
        visible: true
        // The dialog shows it as text, with its line breaks.
        warningText: root.message
        error: root.popupError
        _title: root.popupTitle
        visibleButtonReject: root.popupVisibleButtonReject
        buttonAcceptText: root.acceptText
        buttonRejectText: root.rejectText
        Connections {
            target: dialog.acceptButton
            function onClicked() { root.close(); root.confirm() }
        }
        Connections {
            target: dialog.rejectedButton
            function onClicked() { root.close(); root.reject() }
        }
    }
}
