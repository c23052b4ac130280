import QtQuick 2.15
import "../dialogs"

Item {
    id: root
    property string popupTitle: "Escolha um certificado"

    signal send(string serial)
    signal close()

    anchors.fill: parent
    Rectangle { anchors.fill: parent; color: "white" }

    CertificadoDialog {
        visible: true
        _title: root.popupTitle
        onSend: { root.close(); root.send(serial) }
        onClosePopup: root.close()
    }
}
