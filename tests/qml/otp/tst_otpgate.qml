import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import "../screens.js" as Screens

// The gate and the page's handling of the application's state. The
// operating system's identity prompt is not on this machine, so the
// settings object is a stand-in that the test authenticates.
TestCase {
    id: testCase
    name: "OneTimePasswordGate"
    when: windowShown
    width: 600
    height: 420

    // Found by the pages before the real one: the names resolve here first.
    QtObject {
        id: configModel
        property bool authenticated: false
        property bool authenticating: false
        property bool loading: false
        property var calls: []

        function note(call) { calls = calls.concat([call]) }
        function beginTokenBio() {}
        function getAuthenticated() {
            if (!authenticated)
                authenticating = false
            return authenticated
        }
        function getAuthenticating() { return authenticating }
        function setAuthenticating(value) { authenticating = value; note("setAuthenticating(" + value + ")") }
        function startAuthentication() { authenticating = true; note("startAuthentication()") }
        function deAuthenticate() { authenticated = false; note("deAuthenticate()") }
        function otpPageStartedLoading() { loading = true }
        function otpPageDoneLoading() { loading = false; note("otpPageDoneLoading()") }
        function isOtpPageLoading() { return loading }
        function getExitsActiveOTP() { return false }
        function otpValue() { return "" }
        function otpValidity() { return "" }
        function getTotpCertificateAssembled() { return {} }
    }

    StackView {
        id: stack
        anchors.fill: parent
        pushEnter: Transition {}
        pushExit: Transition {}
        replaceEnter: Transition {}
        replaceExit: Transition {}
    }

    function init() {
        configModel.authenticated = false
        configModel.authenticating = false
        configModel.loading = false
        configModel.calls = []
        stack.clear()
        verify(fixtures.focusWindow(testCase.Window.window))
        tryCompare(Qt.application, "state", Qt.ApplicationActive)
    }

    function pages() {
        var files = []
        for (var i = 0; i < stack.depth; ++i)
            files.push(stack.get(i, StackView.ForceLoad).file)
        return files
    }

    function test_startsTheIdentityPrompt() {
        stack.push("qrc:/qml/OTPAuth.qml")
        compare(configModel.calls, ["startAuthentication()"])
        verify(configModel.authenticating)
        configModel.authenticated = true
        tryCompare(stack, "depth", 2, 3000)
        compare(pages(), ["OTPAuth.qml", "Tokenizar.qml"])
        compare(stack.get(0).reps, 10)
    }

    function test_alreadyAuthenticated() {
        configModel.authenticated = true
        stack.push("qrc:/qml/OTPAuth.qml")
        tryCompare(stack, "depth", 2)
        compare(pages(), ["OTPAuth.qml", "Tokenizar.qml"])
        compare(configModel.calls, ["setAuthenticating(false)"])
    }

    // Ten seconds without the prompt confirmed lead to the history page,
    // once: the gate stays silent under the page it pushed.
    function test_promptNotConfirmedInTime() {
        stack.push("qrc:/qml/OTPAuth.qml")
        var gate = stack.currentItem
        compare(gate.reps, 10)
        gate.reps = 2
        tryCompare(stack, "depth", 2, 4000)
        compare(pages(), ["OTPAuth.qml", "Historico.qml"])
        verify(configModel.calls.indexOf("setAuthenticating(false)") !== -1)
        verify(!gate.timerRunning)
        configModel.authenticated = true
        // A fixed wait on purpose: longer than the gate's one-second tick,
        // and nothing may push a page meanwhile.
        wait(1500)
        compare(stack.depth, 2)
        verify(fixtures.focusElsewhere())
        tryCompare(Qt.application, "state", Qt.ApplicationInactive)
        verify(fixtures.focusWindow(testCase.Window.window))
        tryCompare(Qt.application, "state", Qt.ApplicationActive)
        compare(stack.depth, 2)
    }

    function test_backWithoutIdentityLeadsToHistory() {
        stack.push("qrc:/qml/OTPAuth.qml")
        verify(fixtures.focusElsewhere())
        tryCompare(Qt.application, "state", Qt.ApplicationInactive)
        // The prompt was dismissed.
        configModel.authenticating = false
        verify(fixtures.focusWindow(testCase.Window.window))
        tryCompare(stack, "depth", 2, 3000)
        compare(pages(), ["OTPAuth.qml", "Historico.qml"])
    }

    function test_backAuthenticatedLeadsOn() {
        stack.push("qrc:/qml/OTPAuth.qml")
        verify(fixtures.focusElsewhere())
        tryCompare(Qt.application, "state", Qt.ApplicationInactive)
        configModel.authenticated = true
        verify(fixtures.focusWindow(testCase.Window.window))
        tryCompare(stack, "depth", 2, 3000)
        compare(pages(), ["OTPAuth.qml", "Tokenizar.qml"])
    }

    // Leaving the application drops the identity; coming back passes the
    // gate again, from the history page.
    function test_leavingDropsTheIdentity() {
        configModel.authenticated = true
        stack.push("qrc:/qml/Tokenizar.qml")
        configModel.calls = []
        verify(fixtures.focusElsewhere())
        tryCompare(Qt.application, "state", Qt.ApplicationInactive)
        compare(configModel.calls, ["setAuthenticating(false)", "deAuthenticate()", "otpPageDoneLoading()"])
        verify(fixtures.focusWindow(testCase.Window.window))
        tryVerify(function() { return stack.currentItem && stack.currentItem.file === "Historico.qml" }, 3000)
        compare(stack.depth, 1)
    }

    // A request that ends without a code ends the loading state: leaving
    // the application then drops the identity, and coming back passes the
    // gate again from the history page.
    function test_aRequestWithoutACodeLetsTheGateAskAgain() {
        configModel.authenticated = true
        stack.push("qrc:/qml/Tokenizar.qml")
        var page = stack.currentItem
        page.continueWithCertificate()
        verify(configModel.loading)
        importFlow.failOtp()
        verify(!configModel.loading)
        configModel.calls = []
        verify(fixtures.focusElsewhere())
        tryCompare(Qt.application, "state", Qt.ApplicationInactive)
        compare(configModel.calls, ["setAuthenticating(false)", "deAuthenticate()", "otpPageDoneLoading()"])
        verify(fixtures.focusWindow(testCase.Window.window))
        tryVerify(function() { return stack.currentItem && stack.currentItem.file === "Historico.qml" }, 3000)
        compare(stack.depth, 1)
    }

    function test_aCodeBeingFetchedKeepsThePage() {
        configModel.authenticated = true
        configModel.loading = true
        stack.push("qrc:/qml/Tokenizar.qml")
        configModel.calls = []
        verify(fixtures.focusElsewhere())
        tryCompare(Qt.application, "state", Qt.ApplicationInactive)
        verify(configModel.authenticated)
        configModel.authenticated = false
        verify(fixtures.focusWindow(testCase.Window.window))
        tryCompare(Qt.application, "state", Qt.ApplicationActive)
        // The page's reaction to the state is deferred.
        Screens.afterDeferred(testCase)
        compare(stack.currentItem.file, "Tokenizar.qml")
        compare(configModel.calls, [])
    }
}
