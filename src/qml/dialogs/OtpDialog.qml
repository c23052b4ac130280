import QtQuick 2.15

// Whether the one-time-password pages are offered in the side menu.
FormDialog {
    id: otpDialog
    objectName: "otpDialog"
    width: 300
    height: 180
    _title: "Exibir tokenização"
    bodyText: "A tokenização só é utilizada em sistemas parceiros configurados para utilizar o Osmirandel, caso contrário não terá uso. Deseja ativar esta opção?"
    acceptText: "Sim"
    rejectText: "Não"

    signal answered(bool enable)

    onAcceptClicked: {
        close()
        answered(true)
    }
    onRejectClicked: {
        close()
        answered(false)
    }
}
