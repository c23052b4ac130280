import QtQuick 2.15

// A dialog for choosing one existing file, made when it is first asked for,
// so that the dialog module stays out of the start-up.
Loader {
    id: chooser
    property string title: ""
    property var nameFilters: []
    // Where the dialog starts; empty leaves it where it was.
    property string folder: ""

    signal chosen(url fileUrl)

    function open() {
        if (!item)
            setSource("FileChooserDialog.qml", { "title": title, "nameFilters": nameFilters })
        item.open()
        // The dialog takes a folder only once it exists.
        if (folder !== "")
            item.folder = folder
    }

    Connections {
        target: chooser.item
        function onChosen(fileUrl) {
            chooser.chosen(fileUrl)
        }
    }
}
