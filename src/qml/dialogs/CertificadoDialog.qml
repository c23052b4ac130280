import QtQuick 2.15

// The choice of the certificate to sign with, among those the signing flow offers.
CertificateChoice {
    id: certicadoDialog
    objectName: "certicadoDialog"
    _title: "Empresa Desconhecida"
    promptText: "Selecione o certificado para assinar"
    windowMargin: 10
    model: typeof certificadoFilteredModel !== "undefined" ? certificadoFilteredModel : null
    listName: "id_certificate_dialog_list"
    cancelName: "id_certificate_dialog_cancel"

    signal send(string serial)
    signal closePopup()

    onRowChosen: {
        send(serial)
        close()
        closePopup()
    }
    onCancelled: {
        close()
        closePopup()
    }
}
