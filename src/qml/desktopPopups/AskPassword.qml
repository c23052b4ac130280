import QtQuick 2.15
import "../dialogs"

Item {
    id: root
    property bool confirmPopup: false
    property string popupTitle: "Importação"
    property string popupMessage: "Digite a senha"
    // Who asks for the key, for a browser connection's prompt: plain text.
    property string requesterText: ""

    signal send(string password, bool biometry)
    signal close()
    signal cancel()

    width: Qt.platform.os === "osx" ? 300 : 1
    // A connection's prompt grows by the requester's room (the bridge's
    // window height says the same).
    height: (confirmPopup ? 250 : 200) + (requesterText.length > 0 ? 150 : 0)
    anchors.centerIn: Qt.platform.os === "osx" ? undefined : parent

    Rectangle { anchors.fill: parent; color: "white" }

    AskPasswordDialog {
        id: dialog
        visible: true
        confirm: root.confirmPopup
        _title: root.popupTitle
        infoText: root.popupMessage
        requesterText: root.requesterText
        // The window's whole height: the buttons stay at its foot.
        height: root.height
        onSend: { root.close(); root.send(valor, false) }
        Connections {
            target: dialog.rejectedButton
            function onClicked() { root.cancel(); root.close() }
        }
    }
}
