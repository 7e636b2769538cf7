// Material 3 filled card that reacts to a tap with the toolkit's ripple. An item, not a button
// control: Qt 6.4 reads every button control as a push button whatever the view says, and a
// card is read as what its view makes it (the error page's link card is a link).
import QtQuick
import Orvel
import Orvel.Core

Item {
    id: card
    signal clicked()
    // The card's content, laid out inside the padding.
    property Item contentItem
    property real padding: 16
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed

    activeFocusOnTab: true
    // Enter, Return and Space press the card, as they press a button.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()
    Accessible.onPressAction: clicked()
    Accessible.ignored: !visible
    onActiveFocusChanged: if (activeFocus) Scrolling.reveal(card)

    implicitWidth: (contentItem ? contentItem.implicitWidth : 0) + 2 * padding
    implicitHeight: (contentItem ? contentItem.implicitHeight : 0) + 2 * padding

    onContentItemChanged: {
        if (!contentItem)
            return
        contentItem.parent = card
        contentItem.anchors.fill = card
        contentItem.anchors.margins = Qt.binding(() => card.padding)
    }

    Rectangle {
        z: -1
        anchors.fill: parent
        radius: 12
        color: Theme.surfaceContainerHighest
        // Focus by keyboard only: a tap does not give the card focus.
        border.width: card.activeFocus ? 2 : 0
        border.color: Theme.primary
        StateLayer {
            tint: Theme.onSurface
            radius: parent.radius
            hovered: card.hovered
            focused: card.activeFocus
            pressed: card.pressed
            pressPoint: Qt.point(mouse.pressX, mouse.pressY)
        }
    }

    MouseArea {
        id: mouse
        property real pressX: width / 2
        property real pressY: height / 2
        anchors.fill: parent
        hoverEnabled: true
        onPressed: event => {
            pressX = event.x
            pressY = event.y
        }
        onClicked: card.clicked()
    }
}
