// Material 3 interaction feedback: a tinted layer for hover and press, and a ripple that spreads
// from the press point, both clipped to the control's rounded shape.
import QtQuick
import QtQuick.Shapes

Item {
    id: layer
    property Item control
    property color tint: "white"
    property real radius: 0
    // True while the control reports hover or press.
    property bool hovered: false
    property bool pressed: false
    property point pressPoint: Qt.point(width / 2, height / 2)

    anchors.fill: parent

    Rectangle {
        anchors.fill: parent
        radius: layer.radius
        color: layer.tint
        opacity: layer.pressed ? 0.12 : layer.hovered ? 0.08 : 0.0
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    // The ripple is made on the first press: most controls are never pressed, and a shape with
    // a gradient costs start-up time and a shader of its own.
    Loader {
        id: rippleLoader
        anchors.fill: parent
        active: false
        sourceComponent: Component {
            Shape {
                id: ripple
                property alias wave: wave
                anchors.fill: parent
                opacity: 0
                property real spread: 0
                readonly property real r: Math.min(layer.radius, width / 2, height / 2)

                ShapePath {
                    strokeWidth: -1
                    fillGradient: RadialGradient {
                        centerX: layer.pressPoint.x
                        centerY: layer.pressPoint.y
                        focalX: centerX
                        focalY: centerY
                        centerRadius: Math.max(1, ripple.spread)
                        focalRadius: 0
                        GradientStop { position: 0.0; color: Qt.rgba(layer.tint.r, layer.tint.g, layer.tint.b, 0.12) }
                        GradientStop { position: 0.98; color: Qt.rgba(layer.tint.r, layer.tint.g, layer.tint.b, 0.12) }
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
                            to: Math.hypot(Math.max(layer.pressPoint.x, layer.width - layer.pressPoint.x),
                                           Math.max(layer.pressPoint.y, layer.height - layer.pressPoint.y))
                            duration: 300; easing.type: Easing.OutCubic
                        }
                        NumberAnimation { target: ripple; property: "opacity"; to: 1; duration: 75 }
                    }
                    NumberAnimation { target: ripple; property: "opacity"; to: 0; duration: 225 }
                }
            }
        }
        onLoaded: item.wave.restart()
    }

    onPressedChanged: {
        if (!pressed)
            return
        if (rippleLoader.item)
            rippleLoader.item.wave.restart()
        else
            rippleLoader.active = true
    }
}
