import QtQuick 2.15
import QtQuick.Controls 2.15

// The proxy's user name and password. The password field is emptied as
// soon as the dialog closes, whichever button closed it.
FormDialog {
    id: proxyUsernameDialog
    objectName: "proxyUsernameDialog"
    width: 300
    height: 290
    _title: "Autenticação de Proxy"
    bodyText: "Indique o nome de usuário e senha para autenticação de proxy"
    acceptText: "Ok"
    rejectText: "Cancelar"
    property string _username: configModel.proxyUsername
    property string _password: ""

    signal confirm()

    onAboutToShow: {
        usernameField.text = configModel.proxyUsername
        passwordField.text = ""
    }
    onAcceptClicked: {
        _username = usernameField.text
        _password = passwordField.text
        passwordField.text = ""
        close()
        confirm()
        _password = ""
    }
    onRejectClicked: {
        passwordField.text = ""
        close()
    }

    LabeledField {
        id: usernameField
        objectName: "proxyUsernameField"
        label: "Usuário:"
    }
    LabeledField {
        id: passwordField
        objectName: "proxyPasswordField"
        label: "Senha:"
        secret: true
    }
}
