// The question the close guard asks before the window closes during an update.
import QtQuick
import Orvel
import Orvel.Core

AlertDialog {
    id: dialog
    objectName: "closeQuestion"
    titleText: Texts.closeTitle
    titleRole: Theme.titleSmall
    description: Texts.closeText
    onOpened: keep.forceActiveFocus()
    body: StyledText {
        objectName: "closeText"
        width: 460
        role: Theme.bodyMedium
        text: Texts.closeText
    }
    TextButton {
        objectName: "closeAnyway"
        text: Texts.closeAnyway
        onClicked: {
            dialog.close()
            Actions.closeAnyway()
        }
    }
    ElevatedButton {
        id: keep
        objectName: "keepUpdating"
        text: Texts.keepUpdating
        onClicked: dialog.close()
    }
}
