// Material 3 filled card that reacts to a tap with the toolkit's ripple.
import QtQuick
import QtQuick.Templates as T
import Orvel
import Orvel.Core

T.AbstractButton {
    id: card
    focusPolicy: Qt.TabFocus
    // Enter and Return press the button too (Space does by default).
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    onActiveFocusChanged: if (activeFocus) Scrolling.reveal(card)
    padding: 16
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    background: Rectangle {
        radius: 12
        color: Theme.surfaceContainerHighest
        border.width: card.visualFocus ? 2 : 0
        border.color: Theme.primary
        StateLayer {
            tint: Theme.onSurface
            radius: parent.radius
            hovered: card.hovered
            focused: card.visualFocus
            pressed: card.pressed
            pressPoint: Qt.point(card.pressX, card.pressY)
        }
    }
}
