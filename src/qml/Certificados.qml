import QtQuick 2.15
import QtQuick.Controls 2.15
import "dialogs"

// The catalogued certificates: details on a click, removal of cloud
// certificates, and the start of an import.
Page {
    id: certificados
    objectName: "certificadosPage"
    property string file: "Certificados.qml"
    property int itemNumber: 3
    title: "\uF2C3 Certificados"
    // The certificate last clicked: its row then, and its serial, which
    // still names it after the reload moved it.
    property int selected: 0
    property string selectedSerial: ""

    signal fileSelected(string fileName)

    onFileSelected: {
        console.log("file: " + fileName)
        if (typeof importFlow !== "undefined" && importFlow)
            importFlow.importA1Certificate(fileName)
    }

    function showDetails(index, name, identifier, issuer, type, serial, validity, valid, connection) {
        selected = index
        selectedSerial = serial
        removalConfirmation.isConnectionCertificate = false
        var details = (type === "A3" || connection) ? certificateInfoDialogToken : certificateInfoDialog
        details.certName = name
        details.identifier = identifier
        details.issuer = issuer
        details.type = type
        details.serial = serial
        details.validity = validity
        details.valid = valid
        details.connection = connection
        details.index = index
        details.open()
    }

    function confirmRemoval() {
        if (removalConfirmation.isConnectionCertificate)
            certificadoModel.removeConnectionCertificate()
        else
            certificadoModel.removeBySerial(selectedSerial)
    }

    CertficadosList {
        id: list
        objectName: "certificateList"
        anchors.fill: parent
        model: certificadoModel
        onClicked: certificados.showDetails(index, name, identifier, issuer, type, serial, validity, valid, connection)
    }

    Label {
        objectName: "emptyLabel"
        visible: list.count === 0
        text: qsTr("Importe um certificado clicando no botão abaixo")
        color: "#444444"
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        width: parent.width - 40
        anchors.centerIn: parent
    }

    BrandButton {
        objectName: "importButton"
        width: 120
        height: 48
        radius: 24
        glyph: "\uE803"
        text: qsTr("Importar")
        shadow: true
        anchors { right: parent.right; bottom: parent.bottom; margins: 16 }
        onClicked: chooseCertTypePopup.open()
    }

    CertificadoInfoDialogToken {
        id: certificateInfoDialogToken
    }

    CertificadoInfoDialog {
        id: certificateInfoDialog
        removalConfirmation: removalConfirmation
    }

    WarningDialog {
        id: removalConfirmation
        // A dialog is no item, so its accessible name is its object name.
        objectName: "id_certificate_dialog"
        warningText: "Tem certeza que deseja remover o certificado?"
        visibleButtonReject: true
        buttonAcceptText: "Sim"
        buttonRejectText: "Não"
        onConfirm: certificados.confirmRemoval()
    }

    ChooseCertType {
        id: chooseCertTypePopup
        hsmChoice: chooseHsmPopup
        certificateFileDialog: certificateFileDialog
        tokenNotice: tokenSmartCardInfo
    }

    ChooseHsm {
        id: chooseHsmPopup
    }

    FileChooser {
        id: certificateFileDialog
        objectName: "certificateFileChooser"
        title: "Selecione o seu certificado digital"
        nameFilters: ["Arquivo pkcs12 (*.pfx *.p12)", "Todos os Arquivos (*)"]
        onChosen: certificados.fileSelected(fileUrl)
    }

    WarningDialog {
        id: tokenSmartCardInfo
        objectName: "tokenSmartCardInfo"
        _title: "Importação Token ou SmartCard"
        warningText: "Certificados em Token ou SmartCard não precisam ser importados, basta inseri-los para que sejam reconhecidos"
        visibleButtonReject: false
        onConfirm: close()
    }
}
