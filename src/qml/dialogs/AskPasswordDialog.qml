import QtQuick 2.15
import QtQuick.Controls 2.15

DialogFrame {
    id: askPasswordDialog
    objectName: "askPasswordDialog"
    width: 300
    height: 200 + (confirm ? 50 : 0) + (biometryAvailable ? 30 : 0)
    _title: "Importação"
    property string infoText: "Digite a senha"
    // Who asks for the key (a browser connection), shown whole below the message.
    property string requesterText: ""
    property string buttonAcceptText: "Ok"
    property string buttonRejectText: "Cancelar"
    property bool visibleButtonReject: true
    property bool confirm: false
    property bool biometryAvailable: false
    property alias rejectedButton: reject_

    signal send(string valor, bool useBiometry)

    function clear() {
        password.text = ""
        confirmation.text = ""
        info.text = infoText
        info.color = "black"
        password.forceActiveFocus()
    }

    function showProblem(text) {
        info.text = text
        info.color = "#ea4335"
    }

    contentItem: Item {
        Text {
            id: title
            objectName: "titleText"
            text: askPasswordDialog._title
            textFormat: Text.PlainText
            color: askPasswordDialog.textColor
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            anchors { top: parent.top; left: parent.left; right: parent.right; margins: 4 }
        }
        Rectangle {
            id: separator
            height: 1
            color: askPasswordDialog.textColor
            opacity: 0.2
            anchors { top: parent.top; topMargin: 25; left: parent.left; right: parent.right }
        }
        Text {
            id: info
            objectName: "infoText"
            text: askPasswordDialog.infoText
            textFormat: Text.PlainText
            font.pixelSize: 13
            // A token's label is one word that may be wider than the line.
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            anchors { top: separator.bottom; topMargin: 8; left: parent.left; right: parent.right; margins: 10 }
        }
        RequesterText {
            id: requester
            objectName: "requesterText"
            text: askPasswordDialog.requesterText
            anchors { top: info.bottom; topMargin: 8; left: parent.left; right: parent.right; margins: 10 }
        }
        Column {
            id: fields
            spacing: 6
            anchors {
                top: requester.visible ? requester.bottom : info.bottom
                topMargin: 8
                horizontalCenter: parent.horizontalCenter
            }
            TextField {
                id: password
                objectName: "passwordField"
                width: 260
                placeholderText: qsTr("Senha:")
                echoMode: TextInput.Password
                passwordCharacter: "*"
                focus: true
                Keys.onReturnPressed: askPasswordDialog.confirm ? confirmation.forceActiveFocus() : accept.clicked()
                Keys.onEnterPressed: askPasswordDialog.confirm ? confirmation.forceActiveFocus() : accept.clicked()
            }
            TextField {
                id: confirmation
                objectName: "confirmField"
                width: 260
                visible: askPasswordDialog.confirm
                placeholderText: qsTr("Confirme a senha:")
                echoMode: TextInput.Password
                passwordCharacter: "*"
                Keys.onReturnPressed: accept.clicked()
                Keys.onEnterPressed: accept.clicked()
            }
            Switch {
                id: biometry
                objectName: "biometrySwitch"
                visible: askPasswordDialog.confirm && askPasswordDialog.biometryAvailable
                checked: askPasswordDialog.biometryAvailable
                text: qsTr("Utilizar biometria")
            }
        }
        Item {
            width: askPasswordDialog.visibleButtonReject ? 210 : 100
            height: 40
            anchors { bottom: parent.bottom; bottomMargin: 10; horizontalCenter: parent.horizontalCenter }
            DialogButton {
                id: accept
                objectName: "acceptButton"
                text: askPasswordDialog.buttonAcceptText
                width: 100
                anchors.right: parent.right
                onClicked: {
                    password.forceActiveFocus()
                    if (askPasswordDialog.confirm) {
                        if (password.text.length < 8) {
                            askPasswordDialog.showProblem("A senha precisa ter no mínimo 8 dígitos!")
                            return
                        }
                        if (password.text !== confirmation.text) {
                            askPasswordDialog.showProblem("As senhas precisam ser iguais!")
                            return
                        }
                    }
                    console.log(askPasswordDialog.infoText)
                    var typed = password.text
                    var useBiometry = askPasswordDialog.biometryAvailable ? biometry.checked : false
                    askPasswordDialog.close()
                    askPasswordDialog.send(typed, useBiometry)
                    askPasswordDialog.clear()
                }
            }
            DialogButton {
                id: reject_
                objectName: "rejectButton"
                text: askPasswordDialog.buttonRejectText
                width: 100
                visible: askPasswordDialog.visibleButtonReject
                anchors { right: accept.left; rightMargin: 10 }
                onClicked: {
                    console.log("rejectedButton")
                    askPasswordDialog.close()
                    // Nothing typed may wait in a hidden dialog for the next prompt.
                    askPasswordDialog.clear()
                }
            }
        }
    }
}
