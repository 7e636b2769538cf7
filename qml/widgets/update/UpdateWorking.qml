// The working view: shown from the moment the firmware is on disk until the run ends.
import QtQuick
import Orvel
import Orvel.Core

Column {
    objectName: "updateWorking"
    property real progress: 0

    // Takes the keyboard focus when the view shows, so that a screen reader reads it.
    readonly property Item focusTarget: heading

    StyledText { id: heading; role: Theme.titleMedium; text: Texts.workingTitle; anchors.horizontalCenter: parent.horizontalCenter; Accessible.role: Accessible.Heading }
    StyledText { role: Theme.bodyMedium; text: Texts.workingDuration; anchors.horizontalCenter: parent.horizontalCenter }
    Item { width: 1; height: 8 }
    StyledText { role: Theme.bodyMedium; text: Texts.doNotUnplug; anchors.horizontalCenter: parent.horizontalCenter }
    Item { width: 1; height: 50 }
    ProgressBar { progress: parent.progress; anchors.horizontalCenter: parent.horizontalCenter }
    Item { width: 1; height: 24; visible: closingNotice.visible }
    // A request to close came during the write: it waits for the write.
    StyledText {
        id: closingNotice
        objectName: "closingAfterWrite"
        visible: Orvel.updateEngine.closingAfterWrite
        role: Theme.bodyMedium
        text: Texts.finishingWriteFirst
        anchors.horizontalCenter: parent.horizontalCenter
    }
    Item { width: 1; height: 24; visible: silentNotice.visible }
    SilentToolNotice { id: silentNotice; anchors.horizontalCenter: parent.horizontalCenter }
}
