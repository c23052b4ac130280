import QtQuick 2.15

// A certificate in one line: its name, its provider or type with the
// validity date, and the holder's identifier at the right. The texts come
// from certificates and providers: plain text.
Item {
    id: row
    property string name: ""
    property string type: ""
    property string validity: ""
    property string identifier: ""
    property string psc: ""
    property bool connection: false
    property color _color: "#000000"

    height: 60
    clip: true

    Text {
        id: nameText
        objectName: "nameText"
        text: row.name
        textFormat: Text.PlainText
        color: row._color
        font.pixelSize: 14
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 8
        elide: Text.ElideRight
        anchors { left: parent.left; leftMargin: 10; right: identifierText.left; rightMargin: 10; top: parent.top; topMargin: 10 }
    }
    Text {
        objectName: "detailText"
        text: (row.type === "HSM" ? row.psc : row.type) + " - validade: " + row.validity.substring(0, 10)
              + (row.connection ? " - Conectado" : "")
        textFormat: Text.PlainText
        color: row._color
        font.pixelSize: 12
        elide: Text.ElideRight
        anchors { left: nameText.left; right: nameText.right; top: nameText.bottom; topMargin: 4 }
    }
    Text {
        id: identifierText
        objectName: "identifierText"
        text: row.identifier
        textFormat: Text.PlainText
        color: row._color
        font.pixelSize: 12
        anchors { right: parent.right; rightMargin: 10; top: parent.top; topMargin: 12 }
    }
}
