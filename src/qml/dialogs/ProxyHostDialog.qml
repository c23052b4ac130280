import QtQuick 2.15
import QtQuick.Controls 2.15

// The proxy: the system's, or a host and port of the user's own. A manual
// port outside 1 to 65535 is refused with its reason, before anything is
// stored.
FormDialog {
    id: proxyHostDialog
    objectName: "proxyHostDialog"
    width: 300
    height: 360
    _title: "Endereço de Servidor do Proxy"
    bodyText: "Indique o endereço do servidor de proxy que será utilizado"
    acceptText: "Ok"
    rejectText: "Cancelar"
    property string _host: configModel.manualProxy ? configModel.proxyHost : configModel.getSOProxyHost()
    property string _port: configModel.manualProxy ? configModel.proxyPort : configModel.getSOProxyPort()

    signal confirm()

    // The proxy the system gives; port 443 where it gives none.
    function takeSystemProxy() {
        _host = configModel.getSOProxyHost()
        var port = configModel.getSOProxyPort()
        _port = port === "0" ? "443" : port
        hostField.text = _host
        portField.text = _port
    }

    onAboutToShow: {
        systemOption.checked = !configModel.manualProxy
        manualOption.checked = configModel.manualProxy
        hostField.text = configModel.manualProxy ? configModel.proxyHost : configModel.getSOProxyHost()
        portField.text = configModel.manualProxy ? configModel.proxyPort : configModel.getSOProxyPort()
    }

    onAcceptClicked: {
        if (systemOption.checked) {
            configModel.manualProxy = false
            takeSystemProxy()
        } else {
            var reason = configModel.proxyPortRefusal(portField.text)
            if (reason !== "") {
                refuse(reason)
                return
            }
            _host = hostField.text
            _port = portField.text
            configModel.manualProxy = true
        }
        close()
        confirm()
    }
    onRejectClicked: close()

    ButtonGroup { id: choice }
    RadioButton_ {
        id: systemOption
        objectName: "systemProxyOption"
        text: qsTr("Utilizar configurações do sistema")
        ButtonGroup.group: choice
        onClicked: proxyHostDialog.takeSystemProxy()
    }
    RadioButton_ {
        id: manualOption
        objectName: "manualProxyOption"
        text: qsTr("Utilizar configurações manuais")
        ButtonGroup.group: choice
    }
    LabeledField {
        id: hostField
        objectName: "proxyHostField"
        label: "Host:"
        enabled: manualOption.checked
    }
    LabeledField {
        id: portField
        objectName: "proxyPortField"
        label: "Porta:"
        enabled: manualOption.checked
        field.inputMethodHints: Qt.ImhDigitsOnly
    }
}
