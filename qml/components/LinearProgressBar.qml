// Material 3 determinate linear progress indicator. `value` is the fraction to draw, 0 to 1.
import QtQuick
import QtQuick.Templates as T
import Orvel.Core

T.ProgressBar {
    id: bar
    from: 0
    to: 1
    implicitWidth: 240
    implicitHeight: 4

    background: Rectangle {
        radius: height / 2
        color: Theme.surfaceContainerHighest
    }
    contentItem: Item {
        Rectangle {
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: Theme.primary
        }
    }
    Accessible.role: Accessible.ProgressBar
    Accessible.ignored: !visible
}
