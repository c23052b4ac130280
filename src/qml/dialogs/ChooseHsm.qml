import QtQuick 2.15
import QtQuick.Controls 2.15

// The cloud provider of the certificate. Outside connection mode "Avançar"
// starts the import itself; in connection mode it only records the choice
// in choiceHSM for the host.
DialogFrame {
    id: chooseHsmPopup
    objectName: "chooseHsmPopup"
    width: 300
    height: 200
    _title: "Importação"
    property string warningText: "Escolha o PSC do seu certificado"
    property string buttonAcceptText: "Avançar"
    property string buttonRejectText: "Cancelar"
    property bool visibleButtonReject: true
    property bool certificateConnection: false
    property bool signBelow: false
    property string choiceHSM: ""
    property alias acceptButton: buttons.acceptButton
    property alias rejectedButton: buttons.rejectButton

    contentItem: Item {
        DialogHeading { text: chooseHsmPopup._title; textColor: chooseHsmPopup.textColor }
        Text {
            id: body
            objectName: "bodyText"
            text: chooseHsmPopup.warningText
            textFormat: Text.PlainText
            color: chooseHsmPopup.textColor
            font.pixelSize: 13
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            anchors { top: parent.top; topMargin: 30; left: parent.left; right: parent.right; margins: 10 }
        }
        ComboBox {
            id: providers
            objectName: "providerCombo"
            Accessible.name: "id_certificate_combobox"
            width: 200
            model: ["BirdID", "SerproID", "SafeID", "VIDaaS", "RemoteID", "DSCloud", "Syn"]
            anchors { top: body.bottom; topMargin: 10; horizontalCenter: parent.horizontalCenter }
        }
        DialogButtons {
            id: buttons
            acceptText: chooseHsmPopup.buttonAcceptText
            rejectText: chooseHsmPopup.buttonRejectText
            rejectVisible: chooseHsmPopup.visibleButtonReject
            acceptName: "id_cert_popup_accept"
            anchors { bottom: parent.bottom; bottomMargin: 10; horizontalCenter: parent.horizontalCenter }
            onAccepted: {
                chooseHsmPopup.close()
                chooseHsmPopup.choiceHSM = providers.currentText
                if (!chooseHsmPopup.certificateConnection && typeof importFlow !== "undefined" && importFlow)
                    importFlow.importHsmCertificate(chooseHsmPopup.choiceHSM, chooseHsmPopup.certificateConnection,
                                                    chooseHsmPopup.signBelow)
            }
            onRejected: chooseHsmPopup.close()
        }
    }
}
