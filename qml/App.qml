// The root view: the page stack whose home page carries the home screen for the whole run.
import QtQuick
import Orvel
import QtQuick.Templates as T
import Orvel.Core

Item {
    id: app

    T.StackView {
        id: stack
        anchors.fill: parent
        initialItem: DeviceScreen {}
        Component.onCompleted: Navigation.stack = stack
    }
}
