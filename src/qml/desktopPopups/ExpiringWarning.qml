import QtQuick 2.15
import "../dialogs"

Item {
    id: root
    property string popupMessage: "Certificado prestes a expirar"
    property string popupSerial: "123"

    signal send(string serial, bool warnExpiring)
    signal close()

    anchors.fill: parent
    Rectangle { anchors.fill: parent; color: "white" }

    ExpiringWarningDialog {
        visible: true
        warningText: root.popupMessage
        serial: root.popupSerial
        onSend: { root.send(serial, warnExpiring); root.close() }
    }
}
