import QtQuick 2.15

// One labelled value of the certificate details; the value can be selected.
Row {
    id: infoRow
    property string label_text: ""
    property string value_text: ""
    property string _color: "#000000"
    property int font_size_text: 13
    property bool isBold: false

    spacing: 4

    Text {
        id: label
        objectName: "label"
        text: infoRow.label_text
        textFormat: Text.PlainText
        color: infoRow._color
        font { pixelSize: infoRow.font_size_text; bold: infoRow.isBold }
    }
    TextEdit {
        objectName: "value"
        width: Math.max(0, infoRow.width - label.width - infoRow.spacing)
        text: infoRow.value_text
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: infoRow._color
        font.pixelSize: infoRow.font_size_text
    }
}
