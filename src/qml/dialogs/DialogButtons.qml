import QtQuick 2.15

// A dialog's row of buttons: accept at the right, reject 10 to its left.
// accepted() and rejected() come from the buttons' own click handlers, so
// they run before any handler a host adds to acceptButton or rejectButton.
Item {
    id: row
    property string acceptText: "Ok"
    property string rejectText: "Cancelar"
    property bool rejectVisible: true
    property int acceptWidth: 100
    property string acceptName: ""
    property string rejectName: ""
    property alias acceptButton: accept
    property alias rejectButton: reject_

    signal accepted()
    signal rejected()

    width: rejectVisible ? acceptWidth + 110 : acceptWidth
    height: 40

    DialogButton {
        id: accept
        objectName: "acceptButton"
        Accessible.name: row.acceptName
        text: row.acceptText
        width: row.acceptWidth
        anchors.right: parent.right
        focus: !row.rejectVisible
        onClicked: row.accepted()
    }
    DialogButton {
        id: reject_
        objectName: "rejectButton"
        Accessible.name: row.rejectName
        text: row.rejectText
        width: 100
        visible: row.rejectVisible
        focus: row.rejectVisible
        anchors { right: accept.left; rightMargin: 10 }
        onClicked: row.rejected()
    }
}
