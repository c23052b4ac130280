import QtQuick 2.15
import QtQuick.Controls 2.15

// The service address. An empty entry (or one blank) is refused as the
// body says; an address that is not http or https with a host is refused
// with its reason. Nothing reaches the settings before "Ok" accepts it.
FormDialog {
    id: hostDialog
    objectName: "hostDialog"
    width: 300
    height: 200
    _title: "Endereço de Servidor"
    bodyText: "Indique o endereço do servidor alternativo\nNão pode estar vazio"
    acceptText: "Ok"
    rejectText: "Cancelar"
    property string _host: configModel.host

    signal confirm()

    onAboutToShow: field.text = configModel.host

    onAcceptClicked: {
        var text = field.text
        if (text === "" || text === " ") {
            refused = true
            field.text = _host
            return
        }
        var reason = configModel.hostRefusal(text)
        if (reason !== "") {
            refuse(reason)
            return
        }
        _host = text
        close()
        confirm()
    }
    onRejectClicked: close()

    TextField {
        id: field
        objectName: "hostField"
        width: parent.width
        selectByMouse: true
        Keys.onReturnPressed: hostDialog.acceptClicked()
        Keys.onEnterPressed: hostDialog.acceptClicked()
    }
}
