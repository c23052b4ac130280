import QtQuick 2.15
import QtTest 1.15
import "../screens.js" as Screens

TestCase {
    id: testCase
    name: "SettingsPage"
    when: windowShown

    property var window: null
    property var page: null

    function init() {
        tokenManager.clearTokens()
        updater.clear()
        fixtures.clearLog()
        configModel.politicaSenhaValue = 1
        configModel.persistPasswordDurationValue()
        configModel.tempoConexaoValue = 0
        configModel.persistTempoConexaoValue()
        configModel.tempoOTPValue = 0
        configModel.persistTempoOTPValue()
        configModel.historicoValue = 10
        configModel.persistHistoricoValue()
        configModel.host = "https://antes.example.com.br"
        configModel.manualProxy = false
        configModel.setLogDebug(false)
        configModel.updateOption = "Automatic"
        window = Screens.openMainWindow(testCase)
        Screens.clickEntry(testCase, window, "id_side_config")
        page = window.currentPage
        compare(page.file, "Configuracoes.qml")
    }

    function item(name) {
        var found = findChild(page, name)
        verify(found, name)
        return found
    }

    function showAdvanced() {
        clickIntoView("advancedButton")
        tryVerify(function() { return item("advancedSections").visible })
    }

    function openSection(name) {
        var section = item(name)
        Screens.scrollTo(page, section)
        mouseClick(findChild(section, "sectionTitle"))
    }

    function clickIntoView(name) {
        var target = item(name)
        Screens.scrollTo(page, target)
        mouseClick(target)
    }

    function test_titleAndNumber() {
        compare(page.title, "\uE806 Configurações ")
        compare(page.itemNumber, 10)
        verify(!page.showAdvancedConfigs)
    }

    // Letting the slider go stores the step it stands nearest to, when no
    // key is kept unlocked.
    function test_policyWithoutUnlockedKeys_data() {
        return [
            { tag: "to 3", value: 3, step: 3, minutes: "120", text: "Guardar senha por 2 horas" },
            { tag: "between 2 and 3, nearer 3", value: 2.7, step: 3, minutes: "120", text: "Guardar senha por 2 horas" },
            { tag: "between 3 and 4, nearer 3", value: 3.3, step: 3, minutes: "120", text: "Guardar senha por 2 horas" },
            { tag: "to 0", value: 0, step: 0, minutes: "0", text: "Não guardar senha" },
            { tag: "to 5", value: 5, step: 5, minutes: "1440", text: "Guardar senha por 1 dia" }
        ]
    }

    function test_policyWithoutUnlockedKeys(data) {
        var slider = item("slider_senha")
        Screens.dragSlider(testCase, slider, data.value)
        compare(slider.value, data.step)
        compare(configModel.politicaSenhaValue, data.step)
        compare(configModel.politicaSenhaText, data.text)
        compare(fixtures.storedValue("save_password_duration_in_minutes"), data.minutes)
        verify(!item("changePasswordPolicyWarning").visible)
        // The lifetimes are not touched without unlocked keys.
        compare(fixtures.storedValue("n_tempoconexao"), "0")
    }

    function test_policyWithUnlockedKeysAsksFirst() {
        fixtures.unlockKey("0A0B")
        var slider = item("slider_senha")
        var warning = item("changePasswordPolicyWarning")
        Screens.dragSlider(testCase, slider, 5)
        tryVerify(function() { return warning.opened })
        compare(warning.warningText,
                "Ao alterar a política de senha as senhas salvas serão esquecidas.\n Deseja alterar mesmo assim?")
        compare(fixtures.storedValue("save_password_duration_in_minutes"), "5")
        Screens.answer(testCase, warning, "Não")
        compare(slider.value, 1)
        compare(configModel.politicaSenhaText, "Guardar senha por 5 minutos")
        compare(fixtures.unlockedSerials(), ["0A0B"])
        compare(fixtures.storedValue("save_password_duration_in_minutes"), "5")

        Screens.dragSlider(testCase, slider, 5)
        Screens.answer(testCase, warning, "Sim")
        compare(fixtures.unlockedSerials(), [])
        compare(fixtures.storedValue("save_password_duration_in_minutes"), "1440")
        compare(fixtures.storedValue("n_tempoconexao"), "8")
        compare(fixtures.storedValue("n_tempo_otp"), "8")
    }

    function test_releaseWithoutMoveAsksNothing() {
        fixtures.unlockKey("0A0B")
        var slider = item("slider_senha")
        Screens.dragSlider(testCase, slider, 1.2)
        verify(!item("changePasswordPolicyWarning").visible)
        compare(fixtures.unlockedSerials(), ["0A0B"])
    }

    function test_forgetPasswords_data() {
        return [ { tag: "Sim", answer: "Sim", forgotten: true }, { tag: "Não", answer: "Não", forgotten: false } ]
    }

    function test_forgetPasswords(data) {
        fixtures.unlockKey("0A0B")
        mouseClick(item("forgetPasswordsButton"))
        var confirmation = item("forgetPasswordsConfirmation")
        compare(confirmation.warningText, "Tem certeza que deseja limpar as senhas salvas?")
        Screens.answer(testCase, confirmation, data.answer)
        compare(fixtures.unlockedSerials(), data.forgotten ? [] : ["0A0B"])
        compare(fixtures.storedValue("n_tempoconexao"), data.forgotten ? "4" : "0")
        compare(fixtures.storedValue("n_tempo_otp"), data.forgotten ? "4" : "0")
    }

    function test_historySize() {
        var slider = item("slider_signatures")
        Screens.dragSlider(testCase, slider, 17)
        compare(slider.value, 15)
        compare(configModel.historicoValue, 15)
        compare(configModel.historicoText, "Guardar as últimas 15 mensagens")
        compare(fixtures.storedValue("n_historico"), "15")
    }

    function test_clearHistory() {
        historicoModel.addNew("PDF", "contrato.pdf", "Assinado por: Maria")
        clickIntoView("clearHistoryButton")
        var confirmation = item("clearHistoryConfirmation")
        compare(confirmation.warningText, "Tem certeza que deseja limpar o histórico de assinaturas?")
        Screens.answer(testCase, confirmation, "Sim")
        compare(fixtures.signatureRows(), 0)
    }

    function test_advancedSectionsShowForGood() {
        verify(!item("advancedSections").visible)
        showAdvanced()
        verify(!item("advancedButton").visible)
        verify(fixtures.logContains("showAdvancedConfigsButton: "))
        openSection("otpSection")
        Screens.answer(testCase, item("otpDialog"), "Não")
        verify(item("advancedSections").visible)
    }

    // The address is stored only when it is an http or https address with a
    // host; a refusal keeps the dialog open with its reason.
    function test_host_data() {
        return [
            { tag: "https", text: "https://outro.example.com.br", stored: true, reason: "" },
            { tag: "http with port", text: "http://127.0.0.1:8080", stored: true, reason: "" },
            { tag: "one blank", text: " ", stored: false, reason: "" },
            { tag: "empty", text: "", stored: false, reason: "" },
            { tag: "no scheme", text: "outro.example.com.br", stored: false,
              reason: "Indique um endereço http:// ou https:// com o nome do servidor" },
            { tag: "ftp", text: "ftp://outro.example.com.br", stored: false,
              reason: "Indique um endereço http:// ou https:// com o nome do servidor" },
            { tag: "no host", text: "https://", stored: false,
              reason: "Indique um endereço http:// ou https:// com o nome do servidor" }
        ]
    }

    function test_host(data) {
        showAdvanced()
        openSection("hostSection")
        var dialog = item("hostDialog")
        tryVerify(function() { return dialog.opened })
        var field = findChild(dialog.contentItem, "hostField")
        compare(field.text, "https://antes.example.com.br")
        field.text = data.text
        mouseClick(findChild(dialog.contentItem, "acceptButton"))
        var body = findChild(dialog.contentItem, "bodyText")
        if (data.stored) {
            tryVerify(function() { return !dialog.visible })
            compare(fixtures.storedValue("host"), data.text)
            compare(findChild(item("hostSection"), "sectionSubtitle").text, data.text)
            verify(fixtures.logContains("host: " + data.text))
        } else {
            // Closing would have begun at the click.
            verify(dialog.opened)
            compare(body.color, "#ea4335")
            compare(body.text, data.reason !== "" ? data.reason
                                                  : "Indique o endereço do servidor alternativo\nNão pode estar vazio")
            // An empty entry gets the address back; another stays to be mended.
            compare(field.text, data.reason !== "" ? data.text : "https://antes.example.com.br")
            compare(fixtures.storedValue("host"), "https://antes.example.com.br")
            mouseClick(findChild(dialog.contentItem, "rejectButton"))
            tryVerify(function() { return !dialog.visible })
            compare(fixtures.storedValue("host"), "https://antes.example.com.br")
        }
        compare(fixtures.popupCount("warning"), 0)
    }

    function test_restoreDefaultHost() {
        showAdvanced()
        clickIntoView("resetHostButton")
        var confirmation = item("resetHostConfirmation")
        compare(confirmation.warningText, "Tem certeza que deseja redefinir o servidor para \"" + configModel.defaultHost() + "\"?")
        Screens.answer(testCase, confirmation, "Sim")
        compare(fixtures.storedValue("host"), configModel.defaultHost())
    }

    function openProxyDialog() {
        showAdvanced()
        openSection("proxySection")
        var dialog = item("proxyHostDialog")
        tryVerify(function() { return dialog.opened })
        return dialog
    }

    function fillProxy(dialog, host, port) {
        mouseClick(findChild(dialog.contentItem, "manualProxyOption"))
        findChild(dialog.contentItem, "proxyHostField").text = host
        findChild(dialog.contentItem, "proxyPortField").text = port
        mouseClick(findChild(dialog.contentItem, "acceptButton"))
    }

    function test_manualProxy_data() {
        return [
            { tag: "default port", port: "", stored: "443" },
            { tag: "port of its own", port: "3128", stored: "3128" },
            { tag: "highest port", port: "65535", stored: "65535" }
        ]
    }

    function test_manualProxy(data) {
        var dialog = openProxyDialog()
        verify(findChild(dialog.contentItem, "systemProxyOption").checked)
        verify(!findChild(dialog.contentItem, "proxyHostField").enabled)
        fillProxy(dialog, "proxy.local", data.port)
        tryVerify(function() { return !dialog.visible })
        compare(fixtures.storedValue("manual_proxy"), "true")
        compare(fixtures.storedValue("proxy_host"), "proxy.local")
        compare(fixtures.storedValue("proxy_port"), data.stored)
        compare(findChild(item("proxySection"), "sectionSubtitle").text, "proxy.local:" + data.stored)
        verify(fixtures.logContains("proxy host: proxy.local"))
    }

    function test_refusedProxyPortStoresNothing_data() {
        return [ { tag: "zero", port: "0" }, { tag: "above the range", port: "70000" },
                 { tag: "not a number", port: "porta" }, { tag: "negative", port: "-8080" } ]
    }

    function test_refusedProxyPortStoresNothing(data) {
        var dialog = openProxyDialog()
        fillProxy(dialog, "proxy.local", data.port)
        // Closing would have begun at the click.
        verify(dialog.opened)
        var body = findChild(dialog.contentItem, "bodyText")
        compare(body.text, "A porta precisa ser um número de 1 a 65535")
        compare(body.color, "#ea4335")
        compare(fixtures.storedValue("manual_proxy"), "false")
        compare(fixtures.storedValue("proxy_host"), "")
        compare(fixtures.storedValue("proxy_port"), "443")
        mouseClick(findChild(dialog.contentItem, "rejectButton"))
        tryVerify(function() { return !dialog.visible })
        // The next opening starts clean.
        openSection("proxySection")
        tryVerify(function() { return dialog.opened })
        compare(body.text, "Indique o endereço do servidor de proxy que será utilizado")
        mouseClick(findChild(dialog.contentItem, "rejectButton"))
    }

    function test_systemProxyWhereThereIsNone() {
        configModel.manualProxy = true
        configModel.proxyHost = "proxy.local"
        configModel.proxyPort = "3128"
        var dialog = openProxyDialog()
        verify(findChild(dialog.contentItem, "manualProxyOption").checked)
        compare(findChild(dialog.contentItem, "proxyHostField").text, "proxy.local")
        mouseClick(findChild(dialog.contentItem, "systemProxyOption"))
        verify(!findChild(dialog.contentItem, "proxyPortField").enabled)
        mouseClick(findChild(dialog.contentItem, "acceptButton"))
        tryVerify(function() { return !dialog.visible })
        compare(fixtures.storedValue("manual_proxy"), "false")
        compare(fixtures.storedValue("proxy_port"), "443")
        compare(findChild(item("proxySection"), "sectionSubtitle").text, "Usar configurações do sistema")
    }

    function test_proxyAuthenticationNeedsAManualProxy() {
        showAdvanced()
        var section = item("proxyAuthSection")
        var authSwitch = item("anonymousUserSwitch")
        verify(!authSwitch.enabled)
        verify(!section.rowEnabled)
        configModel.manualProxy = true
        configModel.proxyHost = "proxy.local"
        verify(authSwitch.enabled)
        verify(!section.rowEnabled)
        Screens.scrollTo(page, section)
        mouseClick(authSwitch)
        compare(fixtures.storedValue("anonymous_user"), "true")
        verify(section.rowEnabled)
        configModel.manualProxy = false
        verify(!section.rowEnabled)
        compare(fixtures.storedValue("anonymous_user"), "false")
    }

    // The proxy password reaches the settings protected and no log line;
    // its field is emptied whichever button closes the dialog.
    function test_proxyPassword() {
        configModel.manualProxy = true
        configModel.proxyHost = "proxy.local"
        configModel.anonymousUser = true
        showAdvanced()
        var dialog = item("proxyUsernameDialog")
        openSection("proxyAuthSection")
        tryVerify(function() { return dialog.opened })
        var password = findChild(dialog.contentItem, "proxyPasswordField")
        findChild(dialog.contentItem, "proxyUsernameField").text = "maria"
        password.text = "segredo-do-proxy"
        compare(password.field.echoMode, TextInput.Password)
        mouseClick(findChild(dialog.contentItem, "acceptButton"))
        tryVerify(function() { return !dialog.visible })
        compare(password.text, "")
        compare(dialog._password, "")
        compare(fixtures.storedValue("username"), "maria")
        var stored = fixtures.storedValue("user_password")
        verify(stored !== "", "the password is stored")
        verify(stored.indexOf("segredo-do-proxy") === -1, "not in the clear")
        verify(fixtures.logContains("proxy username: maria"))
        verify(fixtures.logText().indexOf("segredo-do-proxy") === -1, "never logged")
        compare(findChild(item("proxyAuthSection"), "sectionSubtitle").text, "maria")

        openSection("proxyAuthSection")
        tryVerify(function() { return dialog.opened })
        compare(password.text, "")
        password.text = "outra-senha"
        mouseClick(findChild(dialog.contentItem, "rejectButton"))
        tryVerify(function() { return !dialog.visible })
        compare(password.text, "")
        compare(fixtures.storedValue("user_password"), stored)
    }

    function test_debugLogs() {
        showAdvanced()
        var logSwitch = item("logSwitch")
        verify(!logSwitch.checked)
        Screens.scrollTo(page, logSwitch)
        mouseClick(logSwitch)
        compare(fixtures.storedValue("log_debug"), "true")
        verify(configModel.logDebug())
        mouseClick(logSwitch)
        compare(fixtures.storedValue("log_debug"), "false")
    }

    function test_otpPages_data() {
        return [ { tag: "Sim", answer: "Sim", stored: "true" }, { tag: "Não", answer: "Não", stored: "false" } ]
    }

    function test_otpPages(data) {
        showAdvanced()
        openSection("otpSection")
        var dialog = item("otpDialog")
        Screens.answer(testCase, dialog, data.answer)
        compare(fixtures.storedValue("otp_enable"), data.stored)
        compare(Screens.entry(testCase, window, "id_side_token").visible, data.stored === "true")
    }

    function test_updateOption_data() {
        return [
            { tag: "disabled", option: "disabledOption", stored: "Disabled", text: "Atualização desabilitada" },
            { tag: "confirmation", option: "confirmationOption", stored: "Confirmation", text: "Atualizar após confirmação" },
            { tag: "automatic", option: "automaticOption", stored: "Automatic", text: "Atualização automática" }
        ]
    }

    function test_updateOption(data) {
        configModel.updateOption = data.stored === "Automatic" ? "Disabled" : "Automatic"
        openSection("updateSection")
        var dialog = item("updateConfigDialog")
        tryVerify(function() { return dialog.opened })
        mouseClick(findChild(dialog.contentItem, data.option))
        Screens.answer(testCase, dialog, "Confirmar")
        compare(fixtures.storedValue("update_option"), data.stored)
        compare(findChild(item("updateSection"), "sectionSubtitle").text, data.text)
    }

    function test_updateOptionCancelled() {
        openSection("updateSection")
        var dialog = item("updateConfigDialog")
        tryVerify(function() { return dialog.opened })
        verify(findChild(dialog.contentItem, "automaticOption").checked)
        mouseClick(findChild(dialog.contentItem, "disabledOption"))
        Screens.answer(testCase, dialog, "Cancelar")
        compare(fixtures.storedValue("update_option"), "Automatic")
    }

    function test_checkForUpdatesNow() {
        clickIntoView("checkUpdatesButton")
        compare(updater.calls, ["updateNow()"])
    }

    function test_information() {
        openSection("infoSection")
        var dialog = item("infoDialog")
        tryVerify(function() { return dialog.opened })
        compare(findChild(dialog.contentItem, "appVersion").text, configModel.getOsmirandelVersion())
        compare(findChild(dialog.contentItem, "cardDriver").text, "Nenhum cartão detectado")
        // Only the values are grey; their labels keep the body's colour.
        var grey = "#707b7c"
        var fields = [ { name: "systemEdition", label: "Edição: ", value: configModel.getSystemEdition() },
                       { name: "kernelVersion", label: "Kernel: ", value: configModel.getKernelVersion() },
                       { name: "cpuArchitecture", label: "CPU Architecture: ", value: configModel.getCpuArchitecture() },
                       { name: "cardDriver", label: "", value: "Nenhum cartão detectado" } ]
        for (var i = 0; i < fields.length; ++i) {
            var field = findChild(dialog.contentItem, fields[i].name)
            var label = findChild(field, "label")
            var value = findChild(field, "value")
            compare(label.text, fields[i].label, fields[i].name)
            compare(label.visible, fields[i].label !== "", fields[i].name)
            compare(label.color, "#000000", fields[i].name)
            compare(value.text, fields[i].value, fields[i].name)
            compare(value.color, grey, fields[i].name)
            verify(value.x >= label.x + (label.visible ? label.width : 0), fields[i].name)
        }
        verify(!findChild(dialog.contentItem, "cardAtr").visible)
        verify(!findChild(dialog.contentItem, "rejectButton").visible)
        Screens.answer(testCase, dialog, "Ok")
    }
}
