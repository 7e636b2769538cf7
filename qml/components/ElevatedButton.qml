// Material 3 raised button (or, outlined, its secondary form): a pill with a tonal surface,
// optional leading icon and a label that is shown exactly as written.
import QtQuick
import QtQuick.Templates as T
import Orvel
import Orvel.Core

T.Button {
    id: control
    property string iconName: ""
    property int iconSize: 18
    property color labelColor: Theme.primary
    property color iconColor: Theme.primary
    property font labelFont: Theme.labelLarge.font
    property color backgroundColor: Theme.surfaceContainerLow
    // The outlined form, for a secondary action: a thin outline around a clear background.
    property bool outlined: false

    implicitHeight: Math.max(40, contentItem.implicitHeight + 16)
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    leftPadding: iconName !== "" ? 16 : 24
    rightPadding: 24
    focusPolicy: Qt.TabFocus
    // Enter and Return press the button too (Space does by default).
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    onActiveFocusChanged: if (activeFocus) Scrolling.reveal(control)

    contentItem: Row {
        spacing: 8
        Icon {
            visible: control.iconName !== ""
            name: control.iconName
            size: control.iconSize
            color: control.iconColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: control.text
            font: control.labelFont
            color: control.labelColor
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        radius: height / 2
        color: control.outlined ? "transparent" : control.backgroundColor
        border.width: control.visualFocus ? 2 : control.outlined ? 1 : 0
        border.color: control.visualFocus ? Theme.primary : Theme.outline
        // Over the background, which keeps its colour in every state.
        StateLayer {
            tint: control.labelColor
            radius: parent.radius
            hovered: control.hovered
            focused: control.visualFocus
            pressed: control.pressed
            pressPoint: Qt.point(control.pressX, control.pressY)
        }
    }

    Accessible.name: text
    Accessible.ignored: !visible
    // A screen reader's press action presses it as a click does.
    Accessible.onPressAction: clicked()
}
