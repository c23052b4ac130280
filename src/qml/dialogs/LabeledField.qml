import QtQuick 2.15
import QtQuick.Controls 2.15

// A label and its text field on one line, as the settings dialogs ask.
Row {
    id: row
    property string label: ""
    property alias field: input
    property alias text: input.text
    property bool secret: false

    spacing: 8
    width: parent ? parent.width : 200

    Label {
        id: caption
        text: row.label
        width: 60
        anchors.verticalCenter: parent.verticalCenter
    }
    TextField {
        id: input
        width: row.width - caption.width - row.spacing
        selectByMouse: true
        echoMode: row.secret ? TextInput.Password : TextInput.Normal
        passwordCharacter: "*"
    }
}
