// The ripple of a control's state layer: a circle that spreads from the press point and fades,
// clipped to the control's rounded shape.
import QtQuick
import QtQuick.Shapes
import Orvel

Shape {
    id: ripple
    // The state layer whose shape, tint and press point the ripple follows.
    property StateLayer stateLayer
    property alias wave: wave
    anchors.fill: parent
    opacity: 0
    property real spread: 0
    readonly property real r: Math.min(ripple.stateLayer.radius, width / 2, height / 2)

    ShapePath {
        strokeWidth: -1
        fillGradient: RadialGradient {
            centerX: ripple.stateLayer.pressPoint.x
            centerY: ripple.stateLayer.pressPoint.y
            focalX: centerX
            focalY: centerY
            centerRadius: Math.max(1, ripple.spread)
            focalRadius: 0
            GradientStop { position: 0.0; color: Qt.rgba(ripple.stateLayer.tint.r, ripple.stateLayer.tint.g, ripple.stateLayer.tint.b, 0.12) }
            GradientStop { position: 0.98; color: Qt.rgba(ripple.stateLayer.tint.r, ripple.stateLayer.tint.g, ripple.stateLayer.tint.b, 0.12) }
            GradientStop { position: 1.0; color: "transparent" }
        }
        PathSvg {
            readonly property real w: ripple.width
            readonly property real h: ripple.height
            readonly property real r: ripple.r
            path: "M " + r + " 0 L " + (w - r) + " 0 A " + r + " " + r + " 0 0 1 " + w + " " + r
                  + " L " + w + " " + (h - r) + " A " + r + " " + r + " 0 0 1 " + (w - r) + " " + h
                  + " L " + r + " " + h + " A " + r + " " + r + " 0 0 1 0 " + (h - r)
                  + " L 0 " + r + " A " + r + " " + r + " 0 0 1 " + r + " 0 Z"
        }
    }

    SequentialAnimation {
        id: wave
        ParallelAnimation {
            NumberAnimation {
                target: ripple; property: "spread"; from: 0
                to: Math.hypot(Math.max(ripple.stateLayer.pressPoint.x, ripple.stateLayer.width - ripple.stateLayer.pressPoint.x),
                               Math.max(ripple.stateLayer.pressPoint.y, ripple.stateLayer.height - ripple.stateLayer.pressPoint.y))
                duration: Motion.ripple; easing.type: Easing.OutCubic
            }
            NumberAnimation { target: ripple; property: "opacity"; to: 1; duration: Motion.ripple / 4 }
        }
        NumberAnimation { target: ripple; property: "opacity"; to: 0; duration: Motion.ripple * 3 / 4 }
    }
}
