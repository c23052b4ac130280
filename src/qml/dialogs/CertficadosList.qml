import QtQuick 2.15
import QtQuick.Controls 2.15

// The certificate list: one row per certificate, red when unusable, green
// while connected for a limited time. Names come from certificates and
// providers, so every text is plain.
ListView {
    id: list_certificados
    objectName: "certificateList"
    property bool paddingOnLast: true
    property bool isTokenizar: false
    property int itemSelectedTokenizar: -1
    property bool isOTP: false
    property int itemHeigth: 50
    property int itemLongHeigth: 110

    signal clicked(int index, string name, string identifier, string issuer, string type, string serial,
                   string validity, bool valid, bool connection)

    clip: true
    model: typeof certificadoModel !== "undefined" ? certificadoModel : null
    ScrollIndicator.vertical: ScrollIndicator {}

    delegate: Item {
        id: row
        objectName: "certificateRow" + index
        Accessible.name: "id_certificate_delegate"
        readonly property bool hidden: list_certificados.isTokenizar && model.type === "A3"
        readonly property bool last: index === list_certificados.count - 1
        readonly property color rowColor: !model.valid ? "#ea4335" : (model.connection ? "#0E7B0D" : "#000000")
        readonly property bool named: model.name !== ""

        width: ListView.view ? ListView.view.width : 0
        height: hidden ? 0 : (list_certificados.paddingOnLast && last ? list_certificados.itemLongHeigth
                                                                      : list_certificados.itemHeigth + 5)
        visible: !hidden

        Rectangle {
            objectName: "separator"
            height: 1
            color: "#eeeeee"
            visible: index > 0 && !list_certificados.isTokenizar
            anchors { top: parent.top; left: parent.left; right: parent.right }
        }
        Rectangle {
            objectName: "selectionBorder"
            anchors.fill: parent
            color: "transparent"
            border { width: 2; color: "#003997" }
            visible: index === list_certificados.itemSelectedTokenizar
        }
        Text {
            id: icon
            objectName: "icon"
            text: "\uF2C3"
            font { family: "fontello"; pixelSize: 24 }
            color: row.rowColor
            anchors { left: parent.left; leftMargin: 10; top: parent.top; topMargin: 10 }
        }
        Text {
            id: nameText
            objectName: "nameText"
            text: model.name + (model.statusDescription !== "" ? " - " + model.statusDescription : "")
            textFormat: Text.PlainText
            visible: row.named
            color: row.rowColor
            font.pixelSize: 14
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 8
            elide: Text.ElideRight
            anchors { left: icon.right; leftMargin: 10; right: identifierText.left; rightMargin: 10; top: parent.top; topMargin: 8 }
        }
        Text {
            objectName: "detailText"
            text: (model.type === "HSM" ? model.psc : model.type) + " - validade: " + model.validity.substring(0, 10)
                  + (model.connection ? " - Conectado" : "")
            textFormat: Text.PlainText
            visible: row.named
            color: row.rowColor
            font.pixelSize: 12
            elide: Text.ElideRight
            anchors { left: nameText.left; right: nameText.right; top: nameText.bottom; topMargin: 4 }
        }
        Text {
            id: identifierText
            objectName: "identifierText"
            text: model.identifier
            textFormat: Text.PlainText
            visible: row.named
            color: row.rowColor
            font.pixelSize: 12
            anchors { right: parent.right; rightMargin: 10; top: parent.top; topMargin: 10 }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: list_certificados.clicked(index, model.name, model.identifier, model.issuer, model.type,
                                                 model.serial, model.validity, model.valid, model.connection)
        }
    }
}
