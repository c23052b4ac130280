import QtQuick 2.15

// The choice among a provider's certificates during a cloud import; the
// popup bridge connects clicked() to the import flow and opens it.
CertificateChoice {
    id: chooseCertToImportDialog
    objectName: "chooseCertToImportPopup"
    _title: "Importação"
    promptText: "Selecione o certificado que deseja importar"
    windowMargin: 20
    model: typeof chooseCertToImportPopupModel !== "undefined" ? chooseCertToImportPopupModel : null

    signal clicked(int index, string serial)

    onRowChosen: {
        clicked(index, serial)
        close()
    }
    onCancelled: close()
}
