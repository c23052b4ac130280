import QtQuick 2.15
import QtQuick.Dialogs 1.3
import "../dialogs"

// The connection's certificate-type choice; importFlow is the window's
// context object.
Item {
    id: chooseTypeDesktop

    signal fileSelected(string fileName)
    signal close()

    anchors.fill: parent
    Rectangle { anchors.fill: parent; color: "white" }

    onFileSelected: {
        if (Qt.platform.os === "osx")
            chooseTypeDesktop.close()
        console.log("file: " + fileName)
        importFlow.importA1Certificate(fileName, true)
    }

    ChooseCertType {
        id: dialog
        visible: true
        tokenSmartCardActive: true
        isConnectionCertificate: true
        certificateFileDialog: fileDialog
        Connections {
            target: dialog.acceptButton
            function onClicked() {
                if (Qt.platform.os !== "osx")
                    chooseTypeDesktop.close()
                if (dialog.onHSM) {
                    chooseTypeDesktop.close()
                    importFlow.openChooseHSMConnection()
                }
            }
        }
        Connections {
            target: dialog.rejectedButton
            function onClicked() { chooseTypeDesktop.close() }
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "fileDialog"
        title: "Selecione o seu certificado digital"
        selectFolder: false
        nameFilters: ["Arquivo pkcs12 (*.pfx *.p12)", "Todos os Arquivos (*)"]
        onAccepted: chooseTypeDesktop.fileSelected(fileUrl)
        onRejected: {
            if (Qt.platform.os === "osx")
                chooseTypeDesktop.close()
        }
    }
}
