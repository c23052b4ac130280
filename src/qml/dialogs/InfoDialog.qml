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
    // A label in the body's colour and its value in grey; the values come
    // from the installation and the system: plain text.
    component Value: Row {
        property alias label: labelText.text
        property alias value: valueText.text
        readonly property string text: label + value
        width: parent ? parent.width : 0
        Text {
            id: labelText
            objectName: "label"
            visible: text !== ""
            color: infoDialog.textColor
            font.pixelSize: 12
            textFormat: Text.PlainText
        }
        Text {
            id: valueText
            objectName: "value"
            color: "#707B7C"
            font.pixelSize: 12
            textFormat: Text.PlainText
            width: parent.width - (labelText.visible ? labelText.width : 0)
            elide: Text.ElideRight
        }
    }

    Heading { text: "Informações dos drives instalados:" }
    Value { objectName: "appVersion"; value: configModel.getOsmirandelVersion() }
    Value { objectName: "cspVersion"; value: configModel.getCspVersion() }
    Value { value: "QT-Breakpad 1.0" }
    Heading { text: "Informações do sistema operacional:" }
    Value { objectName: "systemEdition"; label: "Edição: "; value: configModel.getSystemEdition() }
    Value { objectName: "kernelVersion"; label: "Kernel: "; value: configModel.getKernelVersion() }
    Value { objectName: "cpuArchitecture"; label: "CPU Architecture: "; value: configModel.getCpuArchitecture() }
    Heading { text: "Informações do cartão:" }
    Value {
        objectName: "cardDriver"
        label: infoDialog.cardDriver === "" ? "" : "Driver: "
        value: infoDialog.cardDriver === "" ? "Nenhum cartão detectado" : infoDialog.cardDriver
    }
    Value { objectName: "cardAtr"; visible: infoDialog.cardAtr !== ""; label: "ATR: "; value: infoDialog.cardAtr }
}
