import QtQuick 2.15
import QtQuick.Controls 2.15
import "dialogs"

// The settings: how long passwords are kept, the history, updates and,
// once asked for, the advanced ones (service address, one-time passwords,
// proxy, debug logs).
ScrollView {
    id: configuracoesView
    objectName: "configuracoesPage"
    property string file: "Configuracoes.qml"
    property int itemNumber: 10
    property string title: "\uE806 Configurações "
    property bool showAdvancedConfigs: false

    clip: true
    contentWidth: availableWidth

    // The slider's step that its value stands at: a slider without
    // snapping can be let go between two steps.
    function policyStep() {
        return Math.round(slider_senha.value)
    }

    function policyReleased() {
        var step = policyStep()
        slider_senha.value = step
        configModel.definePoliticaSenhaText(step)
        if (step === configModel.politicaSenhaValue)
            return
        if (tokenManager.hasToken() || tokenManager.hasPscToken()) {
            changePasswordPolicyWarning.open()
        } else {
            configModel.politicaSenhaValue = step
            configModel.persistPasswordDurationValue()
        }
    }

    function changePolicyForgettingPasswords() {
        tokenManager.clearTokens()
        var step = policyStep()
        configModel.politicaSenhaValue = step
        configModel.persistPasswordDurationValue()
        configModel.tempoConexaoValue = step
        configModel.persistTempoConexaoValue()
        configModel.tempoOTPValue = step
        configModel.persistTempoOTPValue()
    }

    function keepPolicy() {
        slider_senha.value = configModel.politicaSenhaValue
        configModel.definePoliticaSenhaText(configModel.politicaSenhaValue)
    }

    function forgetPasswords() {
        tokenManager.clearTokens()
        configModel.tempoConexaoValue = 4
        configModel.persistTempoConexaoValue()
        configModel.tempoOTPValue = 4
        configModel.persistTempoOTPValue()
    }

    function historyStep() {
        return Math.round(slider_signatures.value / slider_signatures.stepSize) * slider_signatures.stepSize
    }

    function storeHost() {
        if (hostDialog._host === "") {
            console.log("host is empty")
        } else {
            configModel.host = hostDialog._host
            console.log("host: " + hostDialog._host)
        }
    }

    function storeProxy() {
        configModel.proxyHost = proxyHostDialog._host
        configModel.proxyPort = proxyHostDialog._port
        console.log("proxy host: " + proxyHostDialog._host)
        console.log("proxy port: " + proxyHostDialog._port)
    }

    // The password goes to the settings only; the log gets the user name.
    function storeProxyUser() {
        configModel.setProxyUsernameAndPassword(proxyUsernameDialog._username, proxyUsernameDialog._password)
        console.log("proxy username: " + proxyUsernameDialog._username)
    }

    function checkUpdates() {
        if (typeof updater !== "undefined" && updater)
            updater.updateNow()
    }

    Column {
        id: content
        width: configuracoesView.availableWidth
        leftPadding: 20
        rightPadding: 20
        bottomPadding: 20

        SettingSection {
            objectName: "policySection"
            width: content.width - 40
            title: qsTr("Política de senhas")
            subtitle: configModel.politicaSenhaText
            Slider {
                id: slider_senha
                objectName: "slider_senha"
                Accessible.name: "config_passw_slider"
                width: parent.width
                from: 0
                to: 5
                stepSize: 1
                snapMode: Slider.NoSnap
                value: configModel.politicaSenhaValue
                onMoved: configModel.definePoliticaSenhaText(configuracoesView.policyStep())
                onPressedChanged: {
                    if (!pressed)
                        configuracoesView.policyReleased()
                }
            }
            BrandButton {
                objectName: "forgetPasswordsButton"
                Accessible.name: "config_passw_button"
                text: qsTr("Esquecer senha")
                width: 150
                onClicked: warningPopup.open()
            }
        }

        SettingSection {
            objectName: "historySection"
            width: content.width - 40
            title: qsTr("Histórico de assinaturas")
            subtitle: configModel.historicoText
            Slider {
                id: slider_signatures
                objectName: "slider_signatures"
                Accessible.name: "id_slider_hist"
                width: parent.width
                from: 0
                to: 50
                stepSize: 5
                snapMode: Slider.SnapOnRelease
                value: configModel.historicoValue
                onMoved: configModel.historicoValue = configuracoesView.historyStep()
                onPressedChanged: {
                    if (!pressed) {
                        configModel.historicoValue = configuracoesView.historyStep()
                        configModel.persistHistoricoValue()
                    }
                }
            }
            BrandButton {
                objectName: "clearHistoryButton"
                Accessible.name: "id_config_button_clear_hist"
                text: qsTr("Limpar histórico")
                width: 150
                onClicked: confirmacao.open()
            }
        }

        SettingSection {
            objectName: "updateSection"
            width: content.width - 40
            title: "Atualização do Aplicativo"
            subtitle: configModel.updateOptionText
            clickable: true
            onClicked: updateConfigDialog.open()
            BrandButton {
                objectName: "checkUpdatesButton"
                text: qsTr("Verificar agora")
                width: 150
                onClicked: configuracoesView.checkUpdates()
            }
        }

        SettingSection {
            objectName: "infoSection"
            width: content.width - 40
            title: "Informações avançadas do aplicativo"
            subtitle: "Versão do aplicativo, componentes usados, etc."
            clickable: true
            onClicked: infoDialog.open()
        }

        Item {
            width: content.width - 40
            height: advancedButton.height + 24
            visible: !configuracoesView.showAdvancedConfigs
            BrandButton {
                id: advancedButton
                objectName: "advancedButton"
                text: qsTr("Configurações Avançadas")
                width: 200
                anchors.centerIn: parent
                onClicked: {
                    configuracoesView.showAdvancedConfigs = true
                    console.log("showAdvancedConfigsButton: " + content.height)
                }
            }
        }

        Column {
            objectName: "advancedSections"
            width: content.width - 40
            visible: configuracoesView.showAdvancedConfigs

            SettingSection {
                objectName: "hostSection"
                title: "Endereço de servidor"
                subtitle: configModel.host
                clickable: true
                onClicked: hostDialog.open()
                BrandButton {
                    objectName: "resetHostButton"
                    text: qsTr("Restaurar padrão")
                    width: 150
                    onClicked: reset_host_confirmacao.open()
                }
            }

            SettingSection {
                objectName: "otpSection"
                title: "Exibir tokenização"
                subtitle: "Uso apenas em sistemas parceiros"
                clickable: true
                onClicked: otpDialog.open()
            }

            SettingSection {
                objectName: "proxySection"
                title: "Servidor de Proxy"
                subtitle: configModel.manualProxy ? configModel.proxyHost + ":" + configModel.proxyPort
                                                  : "Usar configurações do sistema"
                clickable: true
                onClicked: proxyHostDialog.open()
            }

            SettingSection {
                objectName: "proxyAuthSection"
                title: "Autenticação de Proxy"
                subtitle: configModel.proxyUsername
                clickable: true
                rowEnabled: configModel.manualProxy && configModel.anonymousUser
                onClicked: proxyUsernameDialog.open()
                side: Switch {
                    objectName: "anonymousUserSwitch"
                    enabled: configModel.manualProxy
                    checked: configModel.anonymousUser
                    onToggled: configModel.anonymousUser = checked
                }
            }

            SettingSection {
                objectName: "debugSection"
                title: qsTr("Logs de Depuração")
                subtitle: qsTr("Deseja habilitar logs de depuração?")
                side: Switch {
                    id: logSwitch
                    objectName: "logSwitch"
                    checked: configModel.logDebug()
                    onToggled: configModel.setLogDebug(checked)
                }
            }
        }
    }

    // The dialogs centre in the window, not in the scrolled content.
    WarningDialog {
        id: warningPopup
        parent: Overlay.overlay
        objectName: "forgetPasswordsConfirmation"
        warningText: "Tem certeza que deseja limpar as senhas salvas?"
        visibleButtonReject: true
        buttonAcceptText: "Sim"
        buttonRejectText: "Não"
        onConfirm: configuracoesView.forgetPasswords()
    }

    WarningDialog {
        id: changePasswordPolicyWarning
        parent: Overlay.overlay
        objectName: "changePasswordPolicyWarning"
        warningText: "Ao alterar a política de senha as senhas salvas serão esquecidas.\n Deseja alterar mesmo assim?"
        visibleButtonReject: true
        buttonAcceptText: "Sim"
        buttonRejectText: "Não"
        onConfirm: configuracoesView.changePolicyForgettingPasswords()
        onReject: configuracoesView.keepPolicy()
    }

    WarningDialog {
        id: confirmacao
        parent: Overlay.overlay
        objectName: "clearHistoryConfirmation"
        warningText: "Tem certeza que deseja limpar o histórico de assinaturas?"
        visibleButtonReject: true
        buttonAcceptText: "Sim"
        buttonRejectText: "Não"
        onConfirm: historicoModel.eraseList()
    }

    WarningDialog {
        id: reset_host_confirmacao
        parent: Overlay.overlay
        objectName: "resetHostConfirmation"
        warningText: "Tem certeza que deseja redefinir o servidor para \"" + configModel.defaultHost() + "\"?"
        visibleButtonReject: true
        buttonAcceptText: "Sim"
        buttonRejectText: "Não"
        onConfirm: configModel.host = configModel.defaultHost()
    }

    HostDialog {
        id: hostDialog
        parent: Overlay.overlay
        onConfirm: configuracoesView.storeHost()
    }

    ProxyHostDialog {
        id: proxyHostDialog
        parent: Overlay.overlay
        onConfirm: configuracoesView.storeProxy()
    }

    ProxyUsernameDialog {
        id: proxyUsernameDialog
        parent: Overlay.overlay
        onConfirm: configuracoesView.storeProxyUser()
    }

    OtpDialog {
        id: otpDialog
        parent: Overlay.overlay
        onAnswered: configModel.setOtpEnable(enable ? "true" : "false")
    }

    UpdateConfigDialog {
        id: updateConfigDialog
        parent: Overlay.overlay
    }

    InfoDialog {
        id: infoDialog
        parent: Overlay.overlay
    }
}
