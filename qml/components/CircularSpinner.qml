// Material 3 indeterminate circular progress indicator.
import QtQuick
import QtQuick.Shapes
import QtQuick.Templates as T
import Orvel
import Orvel.Core

T.BusyIndicator {
    id: spinner
    implicitWidth: 48
    implicitHeight: 48
    running: visible

    contentItem: Shape {
        id: arc
        property real sweep
        Accessible.role: Accessible.Animation
        Accessible.name: Texts.working
        Accessible.ignored: !spinner.visible
        RotationAnimator on rotation {
            from: 0; to: 360; duration: 1400; loops: Animation.Infinite
            running: spinner.running
        }
        SequentialAnimation on sweep {
            running: spinner.running
            loops: Animation.Infinite
            NumberAnimation { from: 20; to: 270; duration: 700; easing.type: Easing.InOutCubic }
            NumberAnimation { from: 270; to: 20; duration: 700; easing.type: Easing.InOutCubic }
        }
        ShapePath {
            strokeColor: Theme.primary
            strokeWidth: 4
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: arc.width / 2
                centerY: arc.height / 2
                radiusX: arc.width / 2 - 4
                radiusY: arc.height / 2 - 4
                startAngle: -90
                sweepAngle: arc.sweep
            }
        }
    }
    // Qt 6.4 reads a busy indicator control as a bare filler; the drawing is read instead.
    Accessible.ignored: true
}
