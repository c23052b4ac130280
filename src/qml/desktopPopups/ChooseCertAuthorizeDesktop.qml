import QtQuick 2.15
import QtQuick.Controls 2.15
import "../dialogs"

// Choice of the certificate that authorises a browser connection.
Item {
    id: chooseCertAuthorizeDesktop
    property string _title: "Importação"
    property string infoText: "Escolha o PSC do seu certificado"
    // Who asks for the connection: told as plain text, never as markup.
    property string requesterText: ""
    property string buttonAcceptText: "Avançar"
    property string buttonRejectText: "Cancelar"
    property bool visibleButtonReject: true
    property bool error: false
    property string text_error_color: error ? "#ea4335" : "black"
    property alias acceptButton: accept

    signal send(int value)
    signal reject()
    signal close()

    anchors.fill: parent

    function readValues(anArray) {
        listNames.clear()
        for (var i = 0; i < anArray.length; ++i) {
            console.log("Array item name cert:", anArray[i])
            listNames.append({ "name": anArray[i] })
        }
        // A single certificate is shown chosen; the user still confirms it.
        pscsComboBox.currentIndex = anArray.length === 1 ? 0 : -1
    }

    ListModel {
        id: listNames
        ListElement { name: "" }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"

        Text {
            id: title
            objectName: "titleText"
            text: chooseCertAuthorizeDesktop._title
            textFormat: Text.PlainText
            font.pixelSize: 14
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: chooseCertAuthorizeDesktop.text_error_color
            anchors { top: parent.top; left: parent.left; right: parent.right; margins: 4 }
        }

        Rectangle {
            id: separator
            height: 1
            color: chooseCertAuthorizeDesktop.text_error_color
            opacity: 0.2
            // Each part sits below the one before it, so that taller texts
            // or controls move what follows instead of covering it.
            y: Math.max(25, title.y + title.height + 4)
            anchors { left: parent.left; right: parent.right }
        }

        Text {
            id: info
            objectName: "infoText"
            text: chooseCertAuthorizeDesktop.infoText
            textFormat: Text.PlainText
            font.pixelSize: 13
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: chooseCertAuthorizeDesktop.text_error_color
            anchors { top: separator.bottom; topMargin: 4; left: parent.left; right: parent.right; margins: 10 }
        }

        // Who asks, before the choice that authorises it.
        RequesterText {
            id: requester
            objectName: "requesterText"
            text: chooseCertAuthorizeDesktop.requesterText
            anchors { top: info.bottom; topMargin: 8; left: parent.left; right: parent.right; margins: 10 }
        }

        ComboBox {
            id: pscsComboBox
            objectName: "pscsComboBox"
            width: 300
            model: listNames
            textRole: "name"
            currentIndex: -1
            anchors {
                horizontalCenter: parent.horizontalCenter
                top: requester.visible ? requester.bottom : info.bottom
                topMargin: 10
            }
            // Certificate names are shown as they are, never as markup.
            delegate: ItemDelegate {
                width: pscsComboBox.width
                highlighted: pscsComboBox.highlightedIndex === index
                contentItem: Text {
                    text: model.name
                    textFormat: Text.PlainText
                    font: pscsComboBox.font
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
            }
            contentItem: Text {
                textFormat: Text.PlainText
                objectName: "pscsComboBoxText"
                // The box keeps the arrow's room at its right already.
                leftPadding: 8
                rightPadding: 0
                // The prompt is read whole, drawn smaller in a wider face;
                // a chosen name is elided as it is.
                fontSizeMode: pscsComboBox.currentIndex < 0 ? Text.HorizontalFit : Text.FixedSize
                minimumPixelSize: 9
                text: pscsComboBox.currentIndex < 0 ? "Escolha um certificado para prosseguir"
                                                    : pscsComboBox.displayText
                font: pscsComboBox.font
                color: "black"
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }

        Item {
            id: buttons
            objectName: "buttons"
            width: chooseCertAuthorizeDesktop.visibleButtonReject ? 210 : 100
            height: 40
            anchors { horizontalCenter: parent.horizontalCenter; bottom: pscsComboBox.bottom }

            DialogButton {
                id: accept
                objectName: "acceptButton"
                text: chooseCertAuthorizeDesktop.buttonAcceptText
                width: 100
                focus: !chooseCertAuthorizeDesktop.visibleButtonReject
                anchors { right: parent.right; top: parent.bottom; topMargin: 15 }
                onClicked: {
                    chooseCertAuthorizeDesktop.close()
                    if (pscsComboBox.currentIndex < 0)
                        chooseCertAuthorizeDesktop.reject()
                    else
                        chooseCertAuthorizeDesktop.send(pscsComboBox.currentIndex)
                }
            }
            DialogButton {
                id: rejectButton
                objectName: "rejectButton"
                text: chooseCertAuthorizeDesktop.buttonRejectText
                width: 100
                visible: chooseCertAuthorizeDesktop.visibleButtonReject
                focus: chooseCertAuthorizeDesktop.visibleButtonReject
                anchors { right: accept.left; rightMargin: 10; top: parent.bottom; topMargin: 15 }
                onClicked: {
                    chooseCertAuthorizeDesktop.reject()
                    chooseCertAuthorizeDesktop.close()
                }
            }
        }
    }
}
