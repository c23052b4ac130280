import QtQuick 2.15
import QtQuick.Controls 2.15

// The installation's versions, the operating system and the card reader.
FormDialog {
    id: infoDialog
    objectName: "infoDialog"
    width: 400
    height: 300
    _title: "Informações avançadas do Aplicativo"
    acceptText: "Ok"
    rejectVisible: false
    fieldSpacing: 2
    property string cardDriver: ""
    property string cardAtr: ""

    onAboutToShow: {
        cardDriver = configModel.getCardDriver()
        cardAtr = configModel.getTokenCardATR()
    }
    onAcceptClicked: close()

    component Heading: Text {
        font { bold: true; pixelSize: 13 }
        textFormat: Text.PlainText
    }
    // The values come from the installation and the system: plain text.
    component Value: Text {
        color: "#707B7C"
        font.pixelSize: 12
        textFormat: Text.PlainText
        width: parent ? parent.width : 0
        elide: Text.ElideRight
    }

    Heading { text: "Informações dos drives instalados:" }
    Value { objectName: "appVersion"; text: configModel.getOsmirandelVersion() }
    Value { objectName: "cspVersion"; text: configModel.getCspVersion() }
    Value { text: "QT-Breakpad 1.0" }
    Heading { text: "Informações do sistema operacional:" }
    Value { text: "Edição: " + configModel.getSystemEdition() }
    Value { text: "Kernel: " + configModel.getKernelVersion() }
    Value { text: "CPU Architecture: " + configModel.getCpuArchitecture() }
    Heading { text: "Informações do cartão:" }
    Value { objectName: "cardDriver"; text: infoDialog.cardDriver === "" ? "Nenhum cartão detectado" : "Driver: " + infoDialog.cardDriver }
    Value { objectName: "cardAtr"; visible: infoDialog.cardAtr !== ""; text: "ATR: " + infoDialog.cardAtr }
}
