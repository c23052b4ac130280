import QtQuick 2.15
import QtQuick.Controls 2.15

// The gate of the one-time-password page: the user has ten seconds to
// prove their identity to the operating system.
Page {
    id: otpAuth
    objectName: "otpAuthPage"
    property string file: "OTPAuth.qml"
    property int reps: 10
    property bool timerRunning: false
    property bool timerRepeat: true
    property bool authenticated: configModel.getAuthenticated()
    property bool authenticating: false
    // Set once the gate has sent the user on; it then stays silent below
    // the page it pushed.
    property bool leaving: false

    function readFlags() {
        configModel.beginTokenBio()
        authenticated = configModel.getAuthenticated()
        authenticating = configModel.getAuthenticating()
    }

    function go(page) {
        if (leaving)
            return
        leaving = true
        timerRepeat = false
        timerRunning = false
        var view = otpAuth.StackView.view
        // Not while the stack is still placing this page.
        Qt.callLater(function() {
            if (view)
                view.push(page)
        })
    }

    Component.onCompleted: {
        readFlags()
        timerRunning = true
        if (Qt.application.state === Qt.ApplicationActive && !authenticated && !authenticating)
            configModel.startAuthentication()
        if (authenticated) {
            configModel.setAuthenticating(false)
            go("Tokenizar.qml")
        }
    }

    Timer {
        objectName: "gateTimer"
        interval: 1000
        running: otpAuth.timerRunning
        repeat: otpAuth.timerRepeat
        onTriggered: {
            otpAuth.reps -= 1
            otpAuth.authenticated = configModel.getAuthenticated()
            if (otpAuth.authenticated) {
                otpAuth.reps = 10
                otpAuth.go("Tokenizar.qml")
            } else if (otpAuth.reps <= 0) {
                configModel.setAuthenticating(false)
                otpAuth.go("Historico.qml")
            }
        }
    }

    Connections {
        target: Qt.application
        enabled: !otpAuth.leaving
        function onStateChanged() {
            otpAuth.readFlags()
            if (otpAuth.authenticated)
                otpAuth.go("Tokenizar.qml")
            else if (Qt.application.state === Qt.ApplicationActive && !otpAuth.authenticating)
                otpAuth.go("Historico.qml")
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 16
        LoadingAnimation {
            running: otpAuth.timerRunning
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Label {
            text: qsTr("Confirme a sua identidade para continuar")
            color: "#444444"
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
