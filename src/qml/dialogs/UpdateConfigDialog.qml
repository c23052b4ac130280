import QtQuick 2.15
import QtQuick.Controls 2.15

// How the application updates itself.
FormDialog {
    id: updateConfigDialog
    objectName: "updateConfigDialog"
    width: 300
    height: 200
    _title: "Atualização do Aplicativo"
    acceptText: "Confirmar"
    rejectText: "Cancelar"

    onAboutToShow: {
        disabledOption.checked = configModel.updateOption === "Disabled"
        confirmationOption.checked = configModel.updateOption === "Confirmation"
        automaticOption.checked = configModel.updateOption === "Automatic"
    }
    onAcceptClicked: {
        if (disabledOption.checked)
            configModel.updateOption = "Disabled"
        else if (confirmationOption.checked)
            configModel.updateOption = "Confirmation"
        else if (automaticOption.checked)
            configModel.updateOption = "Automatic"
        close()
    }
    onRejectClicked: close()

    ButtonGroup { id: options }
    RadioButton_ {
        id: disabledOption
        objectName: "disabledOption"
        text: qsTr("Desabilitar atualização")
        ButtonGroup.group: options
    }
    RadioButton_ {
        id: confirmationOption
        objectName: "confirmationOption"
        text: qsTr("Atualizar após confirmação")
        ButtonGroup.group: options
    }
    RadioButton_ {
        id: automaticOption
        objectName: "automaticOption"
        text: qsTr("Atualizar automaticamente")
        ButtonGroup.group: options
    }
}
