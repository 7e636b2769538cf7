// The preparing view: shown while the device is switched over and the firmware is fetched.
import QtQuick
import Orvel
import Orvel.Core

Column {
    objectName: "preparingUpdate"
    // Changes with every build of the update screen; each build of this view prints its line.
    property int build: 0
    property bool _built: false
    onBuildChanged: if (_built) Actions.printPrepScreenRendered()
    Component.onCompleted: {
        _built = true
        Actions.printPrepScreenRendered()
    }

    StyledText { role: Theme.titleMedium; text: Texts.preparingTitle; anchors.horizontalCenter: parent.horizontalCenter }
    Item { width: 1; height: 12 }
    // On a narrow window the line wraps, centred, instead of running off its sides.
    StyledText { role: Theme.bodyLarge; text: Texts.preparingBody; anchors.horizontalCenter: parent.horizontalCenter
                 width: Math.min(implicitWidth, Window.width - 48); horizontalAlignment: Text.AlignHCenter }
    Item { width: 1; height: 18 }
    CircularSpinner { anchors.horizontalCenter: parent.horizontalCenter }
}
