import QtQuick 2.15
import "../dialogs"

Item {
    id: root
    property string popupTitle: "Realizando Assinatura"
    property string popupText: "Assinando..."

    anchors.fill: parent
    Rectangle { anchors.fill: parent; color: "white" }

    LoadingDialog {
        visible: true
        _title: root.popupTitle
        _text: root.popupText
    }
}
