import QtQuick 2.15
import QtQuick.Controls 2.15

// The side menu: docked at the left of a wide window, a drawer over the
// page in a narrow one. Each entry asks for its page (a file name, or empty)
// and names its extra action ("reloadHistory", "openOnboarding" or empty).
Drawer {
    id: drawer
    property int currentItemNumber: -1
    property bool otpEnabled: false

    signal titleClicked()
    signal entryClicked(string page, string action)

    // Only the narrow drawer slides over the page. Docked at the left of a
    // wide window the menu is there at once, in the very frame that shows
    // the page beside it: even a short slide leaves a frame without it.
    property Transition slide: Transition {
        SmoothedAnimation { velocity: 5 }
    }
    // Empty, so the position takes its end value at once (with no
    // transition at all it would stay where it was).
    property Transition immediate: Transition {}
    enter: slide
    exit: slide

    // Chosen here, not through bindings on the window's width: the window's
    // own handler may run before those bindings have followed the width.
    function dock() {
        enter = immediate
        exit = immediate
        open()
    }

    function undock() {
        exit = immediate
        close()
        enter = slide
        exit = slide
    }

    background: Rectangle { color: "#fafafa" }

    Item {
        anchors.fill: parent

        Column {
            anchors { top: parent.top; left: parent.left; right: parent.right }

            Text {
                objectName: "productName"
                text: "Osmirandel"
                font { family: "AmpleSoft"; pixelSize: 20 }
                color: "#104858"
                height: 60
                verticalAlignment: Text.AlignVCenter
                leftPadding: 15
                width: parent.width
                MouseArea {
                    anchors.fill: parent
                    onClicked: drawer.titleClicked()
                }
            }
            Rectangle { width: parent.width; height: 1; color: "#eeeeee" }

            Repeater {
                model: [
                    { text: "Assinaturas", icon: "qrc:/images/pencil_icon.png", number: 1, page: "Historico.qml",
                      name: "id_side_history", action: "reloadHistory" },
                    { text: "Certificados", icon: "qrc:/images/id_card_icon.png", number: 3, page: "Certificados.qml",
                      name: "id_side_certificate", action: "" },
                    { text: "Tokenizar", icon: "qrc:/images/senha.png", number: 4, page: "OTPAuth.qml",
                      name: "id_side_token", action: "" },
                    { text: "Como Funciona", icon: "qrc:/images/information_icon.png", number: 5, page: "",
                      name: "id_side_help", action: "openOnboarding" }
                ]
                MenuCampo {
                    objectName: modelData.name
                    Accessible.name: modelData.name
                    width: parent.width
                    text: modelData.text
                    iconSource: modelData.icon
                    itemNumber: modelData.number
                    visible: modelData.name !== "id_side_token" || drawer.otpEnabled
                    selected: itemNumber === drawer.currentItemNumber
                    onClicked: drawer.entryClicked(modelData.page, modelData.action)
                }
            }
        }

        Column {
            anchors { bottom: parent.bottom; left: parent.left; right: parent.right }
            Rectangle { width: parent.width; height: 1; color: "#eeeeee" }
            MenuCampo {
                objectName: "id_side_config"
                Accessible.name: "id_side_config"
                width: parent.width
                text: "Configurações"
                iconSource: "qrc:/images/config_icon.png"
                itemNumber: 6
                selected: itemNumber === drawer.currentItemNumber
                onClicked: drawer.entryClicked("Configuracoes.qml", "")
            }
        }
    }
}
