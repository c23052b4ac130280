.pragma library
// Shared steps of the screens' Qt Quick tests.

// The main window of the application, shown at width x 480 with its content
// made; destroyed with the test function.
function openMainWindow(testCase, width) {
    var component = Qt.createComponent("qrc:/qml/main.qml")
    testCase.compare(component.status, 1 /* Component.Ready */, component.errorString())
    var window = testCase.createTemporaryObject(component, testCase, { "width": width || 776 })
    window.show()
    testCase.tryVerify(function() { return window.currentPage !== null }, 5000, "the content shows")
    // A frame drawn from now on, with its layouts placed: a window at rest
    // draws none by itself.
    window.update()
    testCase.waitForRendering(window.contentItem)
    return window
}

// Once this returns, what was deferred with Qt.callLater before it has run:
// the deferred calls run in the order they were made.
function afterDeferred(testCase) {
    var ran = false
    Qt.callLater(function() { ran = true })
    testCase.tryVerify(function() { return ran }, 3000, "the deferred calls ran")
}

// The side-menu entry (a MenuCampo) by its accessible name.
function entry(testCase, window, name) {
    var found = testCase.findChild(window.drawer.contentItem, name)
    testCase.verify(found, "entry " + name)
    return found
}

function clickEntry(testCase, window, name) {
    var item = entry(testCase, window, name)
    testCase.mouseClick(item)
    return item
}

// A dialog's button by its text, searched below the dialog's content.
function buttonWithText(testCase, root, text) {
    var items = [root]
    while (items.length > 0) {
        var item = items.shift()
        if (item && item.text === text && item.clicked !== undefined && item.visible)
            return item
        if (item && item.children)
            for (var i = 0; i < item.children.length; ++i)
                items.push(item.children[i])
    }
    testCase.fail("no button \"" + text + "\"")
    return null
}

// Clicks a dialog's button once the dialog has opened.
function answer(testCase, dialog, text) {
    testCase.tryVerify(function() { return dialog.opened }, 3000, "the dialog opened")
    testCase.mouseClick(buttonWithText(testCase, dialog.contentItem, text))
    testCase.tryVerify(function() { return !dialog.visible }, 3000, "the dialog closed")
}

// Drags a slider's handle to value and lets it go there.
function dragSlider(testCase, slider, value) {
    var y = slider.height / 2
    var fromX = slider.leftPadding + slider.visualPosition * slider.availableWidth
    var toX = slider.leftPadding + (value - slider.from) / (slider.to - slider.from) * slider.availableWidth
    testCase.mousePress(slider, fromX, y)
    var steps = 5
    for (var i = 1; i <= steps; ++i)
        testCase.mouseMove(slider, fromX + (toX - fromX) * i / steps, y, -1, Qt.LeftButton)
    testCase.mouseRelease(slider, toX, y)
}

// Scrolls a ScrollView page until item is in view.
function scrollTo(page, item) {
    // Columns place their children at the next frame; the page needs them now.
    for (var parent = item; parent && parent !== page; parent = parent.parent)
        if (parent.forceLayout !== undefined)
            parent.forceLayout()
    var flickable = page.contentItem
    var point = item.mapToItem(flickable.contentItem, 0, 0)
    flickable.contentY = Math.max(0, Math.min(point.y - 10, flickable.contentHeight - flickable.height))
}
