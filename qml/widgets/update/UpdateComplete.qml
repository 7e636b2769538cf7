// The completion view, with "Home" back to the home screen.
import QtQuick
import Orvel
import Orvel.Core

Column {
    objectName: "updateComplete"

    // Takes the keyboard focus when the view shows, so that a screen reader reads it.
    readonly property Item focusTarget: heading

    StyledText { id: heading; role: Theme.titleMedium; text: Texts.completeTitle; anchors.horizontalCenter: parent.horizontalCenter; Accessible.role: Accessible.Heading }
    Item { width: 1; height: 12 }
    StyledText { role: Theme.bodyLarge; text: Texts.completeUnplug; anchors.horizontalCenter: parent.horizontalCenter }
    StyledText { role: Theme.bodyLarge; text: Texts.completeReboot; anchors.horizontalCenter: parent.horizontalCenter }
    Item { width: 1; height: 12 }
    ActionButton {
        objectName: "home"
        iconName: "home"
        text: Texts.home
        anchors.horizontalCenter: parent.horizontalCenter
        onClicked: {
            Actions.goHome()
            Navigation.pop()
        }
    }
}
