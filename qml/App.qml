// The root view: the page stack whose home page carries the home screen for the whole run.
import QtQuick
import Orvel
import QtQuick.Templates as T
import Orvel.Core

Item {
    id: app

    // The page background: every area that no view paints shows black.
    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    T.StackView {
        id: stack
        anchors.fill: parent
        initialItem: DeviceScreen {}
        Component.onCompleted: Navigation.stack = stack
        Component.onDestruction: Navigation.releaseAll()
    }
}
