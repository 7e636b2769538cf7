// Asked by "Try again" when more than one connected Orvel could be the one of the run before:
// none is updated, and closing it goes back home, where the list shows them all.
import QtQuick
import Orvel
import Orvel.Core

AlertDialog {
    id: dialog
    objectName: "severalOrvels"
    titleText: Texts.severalOrvelsTitle
    titleRole: Theme.titleSmall
    description: Texts.severalOrvels
    onOpened: ok.forceActiveFocus()
    onClosed: {
        Actions.goBack()
        Navigation.pop()
    }
    body: StyledText {
        objectName: "severalOrvelsText"
        role: Theme.bodyMedium
        text: dialog.description
        width: Math.min(implicitWidth, 420)
        wrapMode: Text.Wrap
    }
    ElevatedButton {
        id: ok
        objectName: "severalOrvelsOk"
        text: Texts.ok
        onClicked: dialog.close()
    }
}
