// The flashing progress: a 600 × 18 bar and the truncated percentage under it.
import QtQuick
import Orvel
import Orvel.Core

Column {
    id: root
    objectName: "progressBar"
    property real progress: 0

    LinearProgressBar {
        objectName: "bar"
        width: 600
        height: 18
        value: Actions.barFraction(root.progress)
        Accessible.name: Texts.updateProgress
        Accessible.description: label.text
    }
    StyledText {
        id: label
        objectName: "percentLabel"
        role: Theme.bodyMedium
        text: Actions.percentLabel(root.progress)
        anchors.horizontalCenter: parent.horizontalCenter
    }
}
