import QtQuick 2.15
import "../dialogs"

// The connection's cloud provider choice; importFlow is the window's context
// object.
Item {
    id: chooseHSMDesktop

    signal close()

    anchors.fill: parent
    Rectangle { anchors.fill: parent; color: "white" }

    ChooseHsm {
        id: dialog
        visible: true
        certificateConnection: true
        Connections {
            target: dialog.acceptButton
            function onClicked() {
                chooseHSMDesktop.close()
                importFlow.importHsmCertificate(dialog.choiceHSM, dialog.certificateConnection)
            }
        }
        Connections {
            target: dialog.rejectedButton
            function onClicked() { chooseHSMDesktop.close() }
        }
    }
}
