import QtQuick 2.15
import QtQuick.Dialogs 1.3

// The dialog for choosing one existing file (FileChooser makes it).
Item {
    id: chooser
    property alias title: dialog.title
    property alias nameFilters: dialog.nameFilters
    property alias folder: dialog.folder
    readonly property alias visibleDialog: dialog.visible

    signal chosen(url fileUrl)

    function open() {
        dialog.open()
    }

    FileDialog {
        id: dialog
        selectExisting: true
        selectFolder: false
        selectMultiple: false
        onAccepted: chooser.chosen(fileUrl)
    }
}
