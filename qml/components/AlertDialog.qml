// Material 3 alert dialog, modal over the whole window: the rest of the window is dimmed and
// takes no input while it is open, and a tap on the dimmed area (or Escape) closes the dialog
// without running any of its buttons' handlers.
import QtQuick
import QtQuick.Templates as T
import Orvel
import Orvel.Core

T.Dialog {
    id: dialog
    property string titleText
    property var titleRole: Theme.titleSmall
    // The action buttons, in order, laid out at the bottom right.
    default property alias actions: actionRow.data
    property alias body: bodyHolder.data
    // What a screen reader says of the dialog after its title: the content's text.
    property string description

    // The dialog is named by its title and described by its content.
    title: titleText
    Component.onCompleted: contentItem.parent.Accessible.description = Qt.binding(() => dialog.description)

    // Focus goes into the dialog when it opens and back to where it was when it closes, so
    // that the keyboard and a screen reader carry on from the same place.
    property Item _focusBefore: null
    onAboutToShow: {
        _focusBefore = parent && parent.Window.window ? parent.Window.window.activeFocusItem : null
        Navigation.dialogShowing(dialog)
    }
    onClosed: {
        const before = _focusBefore
        _focusBefore = null
        if (before && before.visible && before.enabled)
            before.forceActiveFocus()
        // After the restore, so that a page that takes the focus back sees where it went.
        Navigation.dialogGone(dialog)
    }
    Component.onDestruction: Navigation.dialogGone(dialog)

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.CloseOnPressOutside | T.Popup.CloseOnEscape
    padding: 24
    width: Math.min(560, Math.max(280, implicitWidth), parent ? parent.width - 48 : 560)
    height: Math.min(implicitHeight, parent ? parent.height - 48 : implicitHeight)
    implicitWidth: Math.max(titleLabel.implicitWidth, bodyHolder.childrenRect.width,
                            actionRow.implicitWidth) + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    T.Overlay.modal: Rectangle {
        color: "#8A000000"
        // The popup shows and hides its scrim through its opacity: fade it with the dialog.
        Behavior on opacity { NumberAnimation { duration: Motion.dialogIn } }
    }

    // Material 3: the dialog grows and fades in. Closed, it goes at once, with no exit
    // transition: Qt 6.4 keeps a closing popup in the overlay, taking the window's input, until
    // its exit transition ends, so a tap made while it faded out was lost to it (a tile of a
    // home screen built meanwhile missed its first tap).
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Motion.dialogIn
                          easing.type: Easing.Bezier; easing.bezierCurve: Motion.decelerate }
        NumberAnimation { property: "scale"; from: Motion.dialogFromScale; to: 1; duration: Motion.dialogIn
                          easing.type: Easing.Bezier; easing.bezierCurve: Motion.decelerate }
    }

    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }

    contentItem: Column {
        spacing: 16
        StyledText {
            id: titleLabel
            role: dialog.titleRole
            text: dialog.titleText
            width: parent.width
            Accessible.role: Accessible.Heading
        }
        // The content takes only the height it needs; a long one scrolls by itself.
        Item {
            id: bodyHolder
            width: parent.width
            height: childrenRect.height
        }
        Row {
            id: actionRow
            anchors.right: parent.right
            spacing: 8
        }
    }
}
