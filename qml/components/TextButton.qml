// Material 3 text (flat) button: no container, a label in the primary colour shown exactly as written.
import QtQuick
import QtQuick.Templates as T
import Orvel
import Orvel.Core

T.Button {
    id: control
    implicitHeight: 40
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    leftPadding: 12
    rightPadding: 12
    focusPolicy: Qt.TabFocus
    // Enter and Return press the button too (Space does by default).
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    onActiveFocusChanged: if (activeFocus) Scrolling.reveal(control)

    contentItem: Text {
        text: control.text
        font: Theme.labelLarge.font
        color: Theme.primary
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: height / 2
        color: "transparent"
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.primary
        StateLayer {
            tint: Theme.primary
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
