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
    // On a narrow window the longer lines wrap, centred, instead of running off its sides.
    StyledText { role: Theme.bodyLarge; text: Texts.completeUnplug; anchors.horizontalCenter: parent.horizontalCenter
                 width: Math.min(implicitWidth, Window.width - 48); horizontalAlignment: Text.AlignHCenter }
    StyledText { role: Theme.bodyLarge; text: Texts.completeReboot; anchors.horizontalCenter: parent.horizontalCenter
                 width: Math.min(implicitWidth, Window.width - 48); horizontalAlignment: Text.AlignHCenter }
    Item { width: 1; height: 8; visible: unverifiedNote.visible }
    // The device did not let the write be read back.
    StyledText { id: unverifiedNote; objectName: "writeUnverified"; visible: Orvel.updateEngine.writeUnverified
                 role: Theme.bodyMedium; text: Texts.writeUnverified; anchors.horizontalCenter: parent.horizontalCenter
                 width: Math.min(implicitWidth, Window.width - 48); horizontalAlignment: Text.AlignHCenter }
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
    Item { width: 1; height: 16; visible: details.visible }
    // What the run proved, filling in as the facts arrive; the texts above never wait for it.
    Column {
        id: details
        objectName: "updateDetails"
        visible: Orvel.updateEngine.proofLines.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        Accessible.role: Accessible.Grouping
        Accessible.name: Texts.updateDetails
        Repeater {
            model: Orvel.updateEngine.proofLines
            StyledText {
                required property string modelData
                objectName: "updateDetail"
                role: Theme.bodyMedium
                text: modelData
                Accessible.name: modelData
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, Window.width - 48)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
        TextButton {
            objectName: "copyUpdateDetails"
            text: Texts.copy
            anchors.horizontalCenter: parent.horizontalCenter
            onClicked: Actions.copyProof()
        }
    }
}
