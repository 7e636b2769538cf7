// The menu: title, version and instructions on the left, the refresh control beside them;
// after the instructions, a way to install a firmware file the owner already has.
import QtQuick
import Orvel
import Orvel.Core

Row {
    id: menu
    // "Install from file…" was pressed.
    signal installFromFile()

    Column {
        id: texts
        StyledText { role: Theme.titleLarge; text: Texts.appTitle; wrapMode: Text.NoWrap; Accessible.role: Accessible.Heading }
        StyledText { role: Theme.bodyMedium; text: Texts.version; wrapMode: Text.NoWrap }
        Item { width: 1; height: 20 }
        StyledText { role: Theme.bodyMedium; text: Texts.plugInInstruction; wrapMode: Text.NoWrap }
        Item { width: 1; height: 6 }
        StyledText { role: Theme.bodyMedium; text: Texts.selectInstruction; wrapMode: Text.NoWrap }
        Item { width: 1; height: 2 }
        TextButton {
            objectName: "installFromFile"
            // In line with the texts above it: the label starts where they do.
            x: -leftPadding
            text: Texts.installFromFile
            onClicked: menu.installFromFile()
        }
    }
    RefreshButton {
        anchors.verticalCenter: texts.verticalCenter
    }
}
