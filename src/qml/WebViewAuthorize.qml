import QtQuick 2.15
import QtQuick.Window 2.15
import QtWebEngine 1.8

// A provider's authorisation page or the onboarding pages in a window of
// their own. The window's context gives configModel and addressRules, which
// judges every address the page meets.
Item {
    id: webViewAuthorize
    property string url: ""
    property bool onboarding: false
    property bool loadingVisible: false
    property bool flagSuccess: false

    signal done(string url)

    function closeWindow() {
        if (Window.window)
            Window.window.close()
    }

    // One change of the view's loading state.
    function loadingChanged(address, status, errorCode) {
        console.log("onboarding: " + onboarding + " URL: " + addressRules.loggable(address))
        if (onboarding) {
            if (addressRules.isBlank(address)) {
                closeWindow()
            } else if (addressRules.isImportLink(address)) {
                view.url = "about:blank"
                importCloseTimer.start()
            } else if (addressRules.isOnboardingSavePoint(address)) {
                configModel.onboardingSavePoint = address.toString()
            } else {
                configModel.onboardingSavePoint = addressRules.onboardingAddress.toString()
            }
        }
        if (addressRules.isServiceAddress(address)) {
            console.log("ZEP URL: " + addressRules.loggable(address))
            done(address.toString())
        }
        if (errorCode === 426) {
            console.log("Error 426")
            done("incompatibleVersion")
            closeWindow()
        }
        if (status === WebEngineView.LoadStartedStatus) {
            if (!flagSuccess)
                loadingVisible = true
        } else if (status === WebEngineView.LoadSucceededStatus) {
            loadingVisible = false
            flagSuccess = true
        } else if (status === WebEngineView.LoadFailedStatus) {
            loadingVisible = false
        }
    }

    WebEngineView {
        id: view
        objectName: "webView"
        anchors { fill: parent; rightMargin: webViewAuthorize.onboarding ? 0 : 10 }
        url: webViewAuthorize.url

        onLoadingChanged: webViewAuthorize.loadingChanged(loadRequest.url, loadRequest.status, loadRequest.errorCode)
        onNewViewRequested: {
            if (addressRules.opensOutside(request.requestedUrl))
                Qt.openUrlExternally(request.requestedUrl)
            else
                console.log("Janela recusada: " + addressRules.loggable(request.requestedUrl))
        }
        onCertificateError: {
            console.log("ERRO: " + error.description)
            error.rejectCertificate()
        }
    }

    LoadingAnimation {
        objectName: "loadingAnimation"
        anchors.centerIn: parent
        visible: webViewAuthorize.loadingVisible
        running: webViewAuthorize.loadingVisible
    }

    Timer {
        id: importCloseTimer
        interval: 3000
        onTriggered: webViewAuthorize.closeWindow()
    }
}
