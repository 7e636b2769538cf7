// Material 3 scroll bar: a thin rounded thumb in the on-surface-variant colour. It shows whenever
// the content overflows its area (so a cut page always carries a cue) and widens while it is
// hovered or dragged.
import QtQuick
import QtQuick.Templates as T
import Orvel
import Orvel.Core

T.ScrollBar {
    id: bar
    // True when there is more content than the area shows.
    readonly property bool overflows: size < 1.0

    visible: overflows
    // Named by each user after what it scrolls; out of the tree while there is nothing to scroll.
    Accessible.ignored: !visible
    policy: overflows ? T.ScrollBar.AlwaysOn : T.ScrollBar.AlwaysOff
    hoverEnabled: true
    minimumSize: 0.1
    padding: 2
    implicitWidth: orientation === Qt.Vertical ? 12 : 48
    implicitHeight: orientation === Qt.Vertical ? 48 : 12

    contentItem: Item {
        implicitWidth: 8
        implicitHeight: 8
        Rectangle {
            readonly property bool wide: bar.hovered || bar.pressed
            anchors.right: bar.orientation === Qt.Vertical ? parent.right : undefined
            anchors.bottom: bar.orientation === Qt.Vertical ? undefined : parent.bottom
            width: bar.orientation === Qt.Vertical ? (wide ? 8 : 4) : parent.width
            height: bar.orientation === Qt.Vertical ? parent.height : (wide ? 8 : 4)
            radius: Math.min(width, height) / 2
            color: Theme.onSurfaceVariant
            opacity: bar.active || wide ? 1.0 : 0.75
            Behavior on width { NumberAnimation { duration: Motion.stateChange } }
            Behavior on opacity { NumberAnimation { duration: Motion.stateChange } }
        }
    }
}
