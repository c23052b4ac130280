import QtQuick 2.15
import QtQuick.Controls 2.15

// Where the certificate to import (or connect) is kept. What the choices
// open is given by the host: hsmChoice (a ChooseHsm), certificateFileDialog
// and tokenNotice. In connection mode the cloud choice only sets onHSM, on
// which the host acts.
DialogFrame {
    id: chooseCertTypePopup
    objectName: "chooseCertTypePopup"
    width: 300
    height: 230
    _title: "Importação"
    property string warningText: "Deseja importar certificado armazenado em"
    property string buttonAcceptText: "Avançar"
    property string buttonRejectText: "Cancelar"
    property bool visibleButtonReject: true
    property bool tokenSmartCardActive: false
    property bool isConnectionCertificate: false
    property bool onHSM: false
    property var hsmChoice: null
    property var certificateFileDialog: null
    property var tokenNotice: null
    property alias acceptButton: buttons.acceptButton
    property alias rejectedButton: buttons.rejectButton

    function advance() {
        if (cloud.checked) {
            close()
            if (isConnectionCertificate)
                onHSM = true
            else if (hsmChoice)
                hsmChoice.open()
        } else if (file.checked) {
            close()
            console.log("Qt.platform.os: " + Qt.platform.os)
            if (certificateFileDialog)
                certificateFileDialog.open()
        } else if (token.checked) {
            close()
            if (tokenNotice)
                tokenNotice.open()
        }
    }

    contentItem: Item {
        DialogHeading {
            text: chooseCertTypePopup.tokenSmartCardActive ? "Conexão" : chooseCertTypePopup._title
            textColor: chooseCertTypePopup.textColor
        }
        Text {
            id: body
            objectName: "bodyText"
            text: chooseCertTypePopup.tokenSmartCardActive ? "Deseja conectar certificado armazenado em"
                                                           : chooseCertTypePopup.warningText
            textFormat: Text.PlainText
            color: chooseCertTypePopup.textColor
            font.pixelSize: 13
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            anchors { top: parent.top; topMargin: 30; left: parent.left; right: parent.right; margins: 10 }
        }
        ButtonGroup { id: options }
        Column {
            anchors { top: body.bottom; topMargin: 4; left: parent.left; leftMargin: 30 }
            RadioButton_ {
                id: cloud
                objectName: "cloudOption"
                Accessible.name: "id_cert_cloud"
                text: qsTr("Nuvem")
                ButtonGroup.group: options
            }
            RadioButton_ {
                id: file
                objectName: "fileOption"
                Accessible.name: "id_cert_file"
                text: qsTr("Arquivo (.p12 ou .pfx)")
                visible: !chooseCertTypePopup.tokenSmartCardActive || Qt.platform.os === "linux"
                ButtonGroup.group: options
            }
            RadioButton_ {
                id: token
                objectName: "tokenOption"
                Accessible.name: "id_cert_token"
                text: qsTr("Token ou smartcard")
                visible: !chooseCertTypePopup.tokenSmartCardActive
                ButtonGroup.group: options
            }
        }
        DialogButtons {
            id: buttons
            acceptText: chooseCertTypePopup.buttonAcceptText
            rejectText: chooseCertTypePopup.buttonRejectText
            rejectVisible: chooseCertTypePopup.visibleButtonReject
            acceptName: "id_cert_accept"
            rejectName: "id_cert_reject"
            anchors { bottom: parent.bottom; bottomMargin: 10; horizontalCenter: parent.horizontalCenter }
            onAccepted: chooseCertTypePopup.advance()
            onRejected: chooseCertTypePopup.close()
        }
    }
}
