import QtQuick 2.15
import QtQuick.Controls 2.15
import QtGraphicalEffects 1.12
import "dialogs"

// The one-time password: the choice of the certificate, then the code with
// its 30-second window, to copy or to cancel.
Page {
    id: tokenPage
    objectName: "tokenizarPage"
    property string file: "Tokenizar.qml"
    property int itemNumber: 4
    title: titlePage
    property string titlePage: configModel.getExitsActiveOTP() ? "\uF2C1 Certificado"
                                                               : "\uF2C1 Selecione o certificado para tokenizar"
    property bool confirm: configModel.getExitsActiveOTP()
    property bool isSelected: false
    property int selected: 0
    // The serial of the certificate clicked, which still names it after a reload.
    property string selectedSerial: ""
    property bool runningTimerQuery: true
    property bool runningOtpTimer: configModel.getExitsActiveOTP()
    property string otpValue: configModel.getExitsActiveOTP() ? configModel.otpValue() : ""
    property var certChoose: configModel.getExitsActiveOTP() ? configModel.getTotpCertificateAssembled() : ""
    property string date: configModel.getExitsActiveOTP() ? configModel.otpValidity() : ""
    property int currentValueTimerOtp: 0
    // The title shown when "Continuar" was clicked, back when no code comes.
    property string titleBeforeRequest: ""

    // Seconds spent in the current 30-second window of the code: a new
    // window starts at 0 and at 30 seconds past the minute.
    function secondsInWindow(now) {
        return now.getSeconds() % 30
    }

    // The code as the clipboard takes it: without its first two blanks.
    function codeToCopy(code) {
        return code.replace(" ", "").replace(" ", "")
    }

    function certificateField(name) {
        return certChoose && certChoose[name] !== undefined && certChoose[name] !== null ? certChoose[name] : ""
    }

    function validityText(validity) {
        return validity instanceof Date ? Qt.formatDateTime(validity, "dd/MM/yyyy hh:mm:ss") : String(validity)
    }

    function copyCode() {
        clipboardHelper.text = codeToCopy(otpValue)
        clipboardHelper.selectAll()
        clipboardHelper.copy()
        clipboardHelper.text = ""
        toastManager.show("Código OTP copiado")
    }

    function chooseCertificate(index, serial) {
        console.log("Certificado selecionado: " + index)
        certificates.itemSelectedTokenizar = index
        selected = index
        selectedSerial = serial
        isSelected = true
    }

    function continueWithCertificate() {
        titleBeforeRequest = title
        configModel.otpPageStartedLoading()
        runningTimerQuery = true
        if (typeof importFlow !== "undefined" && importFlow)
            importFlow.createOTP(selectedSerial)
        title = "\uF2C1 Certificado"
    }

    function cancelChoice() {
        certificates.itemSelectedTokenizar = -1
        isSelected = false
        console.log("rejeitar")
    }

    function cancelOtp() {
        confirm = false
        otpValue = ""
        certChoose = ""
        date = ""
        title = "\uF2C1 Selecione o certificado que quer tokenizar"
        configModel.otpPageDoneLoading()
        if (typeof importFlow !== "undefined" && importFlow)
            importFlow.invalidateOTP()
    }

    // The request ended without a code: the choice shows as before, and the
    // gate asks again once the application is left.
    function requestEndedWithoutCode() {
        configModel.otpPageDoneLoading()
        if (!confirm && titleBeforeRequest !== "")
            title = titleBeforeRequest
    }

    // Waiting for the code of the certificate chosen.
    function queryCode() {
        if (configModel.getExitsActiveOTP()) {
            otpValue = configModel.otpValue()
            certChoose = configModel.getTotpCertificateAssembled()
            date = configModel.otpValidity()
            if (otpValue !== "" && certChoose !== "" && date !== "" && certificateField("type") !== "") {
                currentValueTimerOtp = secondsInWindow(new Date())
                runningTimerQuery = false
                runningOtpTimer = true
                confirm = true
                return
            }
        }
        confirm = false
    }

    // Every second while a code shows: its window and the code itself.
    function refreshCode(now) {
        if (configModel.getExitsActiveOTP()) {
            if (configModel.isOtpPageLoading())
                configModel.otpPageDoneLoading()
            currentValueTimerOtp = secondsInWindow(now)
            otpValue = configModel.otpValue()
            if (otpValue !== "") {
                runningTimerQuery = false
                confirm = true
            }
        } else {
            runningTimerQuery = true
            confirm = false
        }
    }

    // Leaving the application drops the identity proof; coming back without
    // it leads through the gate again.
    function applicationStateChanged(state) {
        configModel.beginTokenBio()
        var authenticated = configModel.getAuthenticated()
        configModel.getAuthenticating()
        var loading = configModel.isOtpPageLoading()
        if (state === Qt.ApplicationInactive && authenticated && !loading) {
            configModel.setAuthenticating(false)
            configModel.deAuthenticate()
            configModel.otpPageDoneLoading()
        } else if (state === Qt.ApplicationActive && !authenticated && !loading) {
            var view = tokenPage.StackView.view
            Qt.callLater(function() {
                if (view)
                    view.replace(null, "Historico.qml")
            })
        }
    }

    // A code still active shows its window's seconds from the first moment.
    Component.onCompleted: {
        if (confirm)
            currentValueTimerOtp = secondsInWindow(new Date())
    }

    Timer {
        objectName: "queryTimer"
        interval: 1000
        repeat: true
        running: tokenPage.runningTimerQuery
        onTriggered: tokenPage.queryCode()
    }

    Timer {
        objectName: "otpTimer"
        interval: 1000
        repeat: true
        running: tokenPage.runningOtpTimer
        onTriggered: tokenPage.refreshCode(new Date())
    }

    Connections {
        target: typeof importFlow !== "undefined" ? importFlow : null
        ignoreUnknownSignals: true
        function onOtpRequestFailed() {
            tokenPage.requestEndedWithoutCode()
        }
    }

    Connections {
        target: Qt.application
        enabled: tokenPage.StackView.status === StackView.Active
        function onStateChanged() {
            tokenPage.applicationStateChanged(Qt.application.state)
        }
    }

    TextEdit {
        id: clipboardHelper
        visible: false
    }

    Item {
        objectName: "certificateChoice"
        anchors.fill: parent
        visible: !tokenPage.confirm

        CertficadosList {
            id: certificates
            objectName: "tokenCertificateList"
            model: certificadoModel
            isTokenizar: true
            anchors { top: parent.top; left: parent.left; right: parent.right; bottom: choiceButtons.top; margins: 10 }
            onClicked: tokenPage.chooseCertificate(index, serial)
        }

        Row {
            id: choiceButtons
            spacing: 10
            height: tokenPage.isSelected ? 48 : 0
            visible: tokenPage.isSelected
            anchors { right: parent.right; bottom: parent.bottom; margins: 10 }
            BrandButton {
                objectName: "cancelChoiceButton"
                Accessible.name: "id_token_cancel"
                text: "Cancelar"
                width: 110
                height: 40
                onClicked: tokenPage.cancelChoice()
            }
            BrandButton {
                objectName: "continueButton"
                Accessible.name: "id_token_continue"
                text: "Continuar"
                width: 110
                height: 40
                onClicked: tokenPage.continueWithCertificate()
            }
        }
    }

    Flickable {
        objectName: "codeView"
        anchors.fill: parent
        visible: tokenPage.confirm
        clip: true
        contentWidth: width
        contentHeight: card.height + 30
        boundsBehavior: Flickable.StopAtBounds

        DropShadow {
            anchors.fill: card
            source: card
            radius: 12
            samples: 25
            verticalOffset: 2
            color: "#40000000"
        }
        Rectangle {
            id: card
            objectName: "codeCard"
            width: 450
            height: 400
            color: "#F7F7F7"
            radius: 8
            x: Math.max(0, (parent.width - width) / 2)
            y: 15

            Column {
                anchors { fill: parent; margins: 20 }
                spacing: 12

                Text {
                    text: "Token OTP"
                    color: "grey"
                    font.pixelSize: 14
                }
                Row {
                    spacing: 12
                    Text {
                        objectName: "otpCode"
                        text: tokenPage.otpValue
                        textFormat: Text.PlainText
                        color: "#014179"
                        font { bold: true; pixelSize: 34 }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: tokenPage.copyCode()
                        }
                    }
                    Image {
                        objectName: "copyIcon"
                        source: "qrc:/images/copy.png"
                        width: 28
                        height: 28
                        sourceSize { width: 28; height: 28 }
                        anchors.verticalCenter: parent.verticalCenter
                        MouseArea {
                            anchors.fill: parent
                            onClicked: tokenPage.copyCode()
                        }
                    }
                }
                ProgressBar {
                    objectName: "otpProgress"
                    width: parent.width
                    from: 0
                    to: 30
                    value: tokenPage.currentValueTimerOtp
                }
                Text {
                    objectName: "secondsText"
                    text: (30 - tokenPage.currentValueTimerOtp) + " segundos"
                    color: "#444444"
                    font.pixelSize: 13
                }
                CertificateRow {
                    objectName: "otpCertificate"
                    width: parent.width
                    name: tokenPage.certificateField("name")
                    type: tokenPage.certificateField("type")
                    validity: tokenPage.validityText(tokenPage.certificateField("validity"))
                    identifier: tokenPage.certificateField("identifier")
                    psc: tokenPage.certificateField("psc")
                }
                Row {
                    spacing: 4
                    Text {
                        text: qsTr("Acesso válido até: ")
                        font { bold: true; pixelSize: 13 }
                    }
                    Text {
                        objectName: "validUntil"
                        text: tokenPage.date
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                    }
                }
                BrandButton {
                    objectName: "finalizeButton"
                    Accessible.name: "id_token_finalize"
                    text: "Cancelar OTP"
                    font { bold: true; pixelSize: 13 }
                    width: 150
                    height: 44
                    radius: 22
                    anchors.horizontalCenter: parent.horizontalCenter
                    onClicked: tokenPage.cancelOtp()
                }
            }
        }
    }

    ToastManager {
        id: toastManager
        objectName: "toastManager"
        width: parent.width
        height: parent.height
        anchors { top: parent.top; topMargin: 10 }
    }
}
