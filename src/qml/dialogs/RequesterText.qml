import QtQuick 2.15

// Who asks for a browser connection, as the session wrote it: one line per
// text, plain text, always whole. A long host wraps onto a line of its own;
// a text too wide even for that (the page names its company) is drawn
// smaller rather than elided or pushed out of the window.
Text {
    // The most height it takes: nine lines of its size.
    property real room: 126

    visible: text.length > 0
    textFormat: Text.PlainText
    font.pixelSize: 11
    fontSizeMode: Text.Fit
    minimumPixelSize: 5
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignHCenter
    color: "#444444"
    clip: true
    height: Math.min(implicitHeight, room)
}
