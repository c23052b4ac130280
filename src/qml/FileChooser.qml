import QtQuick 2.15
import QtQuick.Dialogs 1.3

// A dialog for choosing one existing file. Pages make it through a Loader
// when it is first asked for, so the dialog module stays out of the start-up.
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
