// The error page: the message, then "Try again" (when it can help) and "Go back".
import QtQuick
import Orvel
import Orvel.Core

Column {
    id: page
    objectName: "updateErrorMessage"
    property var message
    property var port
    property bool tryAgainOffered: true
    // Takes the keyboard focus when the page shows, so that a screen reader reads it.
    readonly property Item focusTarget: widget.titleItem

    ErrorMessageWidget {
        id: widget
        message: page.message
        anchors.horizontalCenter: parent.horizontalCenter
    }
    Item { width: 1; height: 50 }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 16
        ActionButton {
            objectName: "tryAgain"
            visible: page.tryAgainOffered
            iconName: "refresh"
            text: Texts.tryAgain
            onClicked: Actions.tryAgain(page.port)
        }
        ActionButton {
            objectName: "goBack"
            iconName: "backspace"
            text: Texts.goBack
            onClicked: {
                Actions.goBack()
                Navigation.pop()
            }
        }
    }
    Item { width: 1; height: 16 }
    CopyDetailsButton { anchors.horizontalCenter: parent.horizontalCenter }
}
