import QtQuick 2.15
import "../dialogs"

Item {
    id: root
    property bool confirmPopup: false
    property string popupTitle: "Importação"
    property string popupMessage: "Digite a senha"

    signal send(string password, bool biometry)
    signal close()
    signal cancel()

    width: Qt.platform.os === "osx" ? 300 : 1
    height: confirmPopup ? 250 : 200
    anchors.centerIn: Qt.platform.os === "osx" ? undefined : parent

    Rectangle { anchors.fill: parent; color: "white" }

    AskPasswordDialog {
        id: dialog
        visible: true
        confirm: root.confirmPopup
        _title: root.popupTitle
        infoText: root.popupMessage
        onSend: { root.close(); root.send(valor, false) }
        Connections {
            target: dialog.rejectedButton
            function onClicked() { root.cancel(); root.close() }
        }
    }
}
