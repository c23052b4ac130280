import QtQuick 2.15
import QtQuick.Controls 2.15

ApplicationWindow {
    visible: false
    width: 900
    height: 600
}
