// The preparing view: shown while the device is switched over and the firmware is fetched.
import QtQuick
import Orvel
import Orvel.Core

Column {
    objectName: "preparingUpdate"
    // Its console line is printed by the update screen (see _printIfPreparing there).

    // Takes the keyboard focus when the view shows, so that a screen reader reads it.
    readonly property Item focusTarget: heading

    StyledText { id: heading; role: Theme.titleMedium; text: Texts.preparingTitle; anchors.horizontalCenter: parent.horizontalCenter; Accessible.role: Accessible.Heading }
    Item { width: 1; height: 12 }
    // On a narrow window the line wraps, centred, instead of running off its sides.
    StyledText { role: Theme.bodyLarge; text: Texts.preparingBody; anchors.horizontalCenter: parent.horizontalCenter
                 width: Math.min(implicitWidth, Window.width - 48); horizontalAlignment: Text.AlignHCenter }
    Item { width: 1; height: 18 }
    CircularSpinner { anchors.horizontalCenter: parent.horizontalCenter }
}
