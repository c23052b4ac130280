import QtQuick 2.15
import QtQuick.Controls 2.15

// The details of one certificate; "Ok" closes it. CertificadoInfoDialog adds
// the removal button.
DialogFrame {
    id: certificateInfoDialogToken
    objectName: "certificateInfoDialogToken"
    _title: "Detalhes do certificado"
    property string certName: "Nome desconhecido"
    property string identifier: ""
    property string issuer: "Emissor desconhecido"
    property string validity: "Validade desconhecida"
    property string type: "A1/A3/HSM"
    property string serial: "Serial desconhecido"
    property bool valid: true
    property bool connection: false
    property int index: 1000
    // Whether the removal button is offered at all.
    property bool offersRemoval: false
    property alias removeButton: buttons.rejectButton

    signal removeRequested()

    width: Math.min(350, windowWidth - 20)
    height: Math.min(330, windowHeight - 20)

    contentItem: Item {
        DialogHeading { id: heading; text: certificateInfoDialogToken._title }
        ScrollView {
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOff
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            contentWidth: availableWidth
            anchors { top: heading.bottom; topMargin: 8; bottom: buttons.top; bottomMargin: 8; left: parent.left; right: parent.right; leftMargin: 10; rightMargin: 10 }

            Column {
                width: parent.width
                spacing: 6
                CertInfoRow { width: parent.width; objectName: "nameRow"; label_text: "Nome:"; value_text: certificateInfoDialogToken.certName }
                CertInfoRow {
                    width: parent.width
                    objectName: "identifierRow"
                    visible: certificateInfoDialogToken.identifier !== ""
                    label_text: "CPF/CNPJ:"
                    value_text: certificateInfoDialogToken.identifier
                }
                CertInfoRow {
                    width: parent.width
                    objectName: "validityRow"
                    label_text: "Válido até:"
                    value_text: certificateInfoDialogToken.validity
                    _color: certificateInfoDialogToken.valid ? "#000000" : "#ea4335"
                }
                CertInfoRow { width: parent.width; objectName: "issuerRow"; label_text: "Emissor:"; value_text: certificateInfoDialogToken.issuer }
                CertInfoRow { width: parent.width; objectName: "serialRow"; label_text: "Serial:"; value_text: certificateInfoDialogToken.serial }
                CertInfoRow {
                    width: parent.width
                    objectName: "typeRow"
                    label_text: "Tipo:"
                    value_text: certificateInfoDialogToken.type + (certificateInfoDialogToken.connection ? " - Conectado" : "")
                    _color: certificateInfoDialogToken.connection ? "#0E7B0D" : "#000000"
                }
            }
        }
        DialogButtons {
            id: buttons
            acceptText: "Ok"
            rejectText: certificateInfoDialogToken.connection ? "Desconectar" : "Excluir"
            rejectVisible: certificateInfoDialogToken.offersRemoval && certificateInfoDialogToken.type !== "A1"
                           && !certificateInfoDialogToken.connection
            anchors { bottom: parent.bottom; bottomMargin: 10; horizontalCenter: parent.horizontalCenter }
            onAccepted: certificateInfoDialogToken.close()
            onRejected: certificateInfoDialogToken.removeRequested()
        }
    }
}
