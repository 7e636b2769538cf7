// Under the progress bar once the flashing tool has printed nothing for a while: a hint and
// "Stop", which ends the tool. Output from the tool hides them again.
import QtQuick
import Orvel
import Orvel.Core

Column {
    objectName: "silentToolNotice"
    spacing: 16
    visible: Orvel.updateEngine.toolSilent

    StyledText {
        objectName: "silentToolHint"
        role: Theme.bodyMedium
        text: Texts.notAnswered
        anchors.horizontalCenter: parent.horizontalCenter
    }
    // Past a matched read-back only the request to restart is left: Stop loses nothing.
    StyledText {
        objectName: "alreadyWritten"
        visible: Orvel.updateEngine.writeVerified
        role: Theme.bodyMedium
        text: Texts.alreadyWritten
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, Window.width - 48)
        horizontalAlignment: Text.AlignHCenter
    }
    ActionButton {
        objectName: "stopTool"
        iconName: "stop"
        text: Texts.stop
        anchors.horizontalCenter: parent.horizontalCenter
        onClicked: Orvel.updateEngine.stopTool()
    }
}
