import QtQuick 2.15

// Stands in for the embedded authorisation page in tests: it shows nothing;
// the test reads the address it was given and reports where the page ended.
Item {
    property string url: ""
    property bool onboarding: false
    signal done(string url)
    width: 1000
    height: 700
}
