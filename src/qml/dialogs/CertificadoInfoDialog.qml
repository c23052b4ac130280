import QtQuick 2.15

// The details of a certificate that can be removed from the catalogue: the
// removal button opens the page's confirmation (removalConfirmation, a
// WarningDialog that the page gives).
CertificadoInfoDialogToken {
    id: certificateInfoDialog
    objectName: "certificateInfoDialog"
    offersRemoval: true
    property var removalConfirmation: null

    onRemoveRequested: {
        if (removalConfirmation) {
            if (connection)
                removalConfirmation.isConnectionCertificate = true
            removalConfirmation.open()
        }
        close()
    }
}
