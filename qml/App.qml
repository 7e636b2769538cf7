// The root view: the page stack whose home page carries the home screen for the whole run.
import QtQuick
import QtQuick.Templates as T
import Orvel.Core

Item {
    id: app
    // Pages and dialogs reach the stack through here.
    property alias pageStack: stack

    T.StackView {
        id: stack
        anchors.fill: parent
        initialItem: homePage
    }

    Component {
        id: homePage
        DeviceScreen {}
    }
}
