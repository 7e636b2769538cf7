// Material 3 interaction feedback: a tinted layer for hover, focus and press, and a ripple that
// spreads from the press point, both clipped to the control's rounded shape.
import QtQuick
import Orvel

Item {
    id: layer
    property Item control
    property color tint: "white"
    property real radius: 0
    // True while the control reports hover, keyboard focus or press.
    property bool hovered: false
    property bool focused: false
    property bool pressed: false
    property point pressPoint: Qt.point(width / 2, height / 2)

    anchors.fill: parent

    Rectangle {
        anchors.fill: parent
        radius: layer.radius
        color: layer.tint
        opacity: layer.pressed || layer.focused ? 0.10 : layer.hovered ? 0.08 : 0.0
        Behavior on opacity { NumberAnimation { duration: Motion.stateChange } }
    }

    // The ripple is loaded on the first press: most controls are never pressed, and a shape
    // with a gradient costs start-up time and a shader of its own.
    Loader {
        id: rippleLoader
        anchors.fill: parent
        active: false
        source: Qt.resolvedUrl("Ripple.qml")
        onLoaded: {
            const ripple = item as Ripple
            ripple.stateLayer = layer
            ripple.wave.restart()
        }
    }

    onPressedChanged: {
        if (!pressed)
            return
        if (rippleLoader.item)
            (rippleLoader.item as Ripple).wave.restart()
        else
            rippleLoader.active = true
    }
}
