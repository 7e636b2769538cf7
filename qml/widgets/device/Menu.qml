// The menu: title and version, the instructions under them, and beside the instructions the
// two actions: "Install from file…" for a firmware file the owner already has, then "Refresh".
import QtQuick
import Orvel
import Orvel.Core

Column {
    id: menu
    // "Install from file…" was pressed.
    signal installFromFile()

    StyledText { role: Theme.titleLarge; text: Texts.appTitle; wrapMode: Text.NoWrap; Accessible.role: Accessible.Heading }
    StyledText { role: Theme.bodyMedium; text: Texts.version; wrapMode: Text.NoWrap }
    Item { width: 1; height: 20 }
    Row {
        spacing: 24
        Column {
            id: instructions
            // Level with the buttons, not with the notice's room above "Refresh".
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: (refresh.height - refresh.buttonHeight) / 2
            spacing: 6
            StyledText { role: Theme.bodyMedium; text: Texts.plugInInstruction; wrapMode: Text.NoWrap }
            StyledText { role: Theme.bodyMedium; text: Texts.selectInstruction; wrapMode: Text.NoWrap }
        }
        // In this order for Tab as well: the file first, then Refresh.
        Row {
            spacing: 12
            ElevatedButton {
                objectName: "installFromFile"
                // Level with "Refresh", which has its notice above it.
                anchors.bottom: parent.bottom
                height: refresh.buttonHeight
                outlined: true
                iconName: "insert_drive_file"
                iconSize: 22
                labelFont: Qt.font({ family: Theme.titleMedium.font.family, pixelSize: 20,
                                     weight: Theme.titleMedium.font.weight,
                                     letterSpacing: Theme.titleMedium.font.letterSpacing })
                text: Texts.installFromFile
                onClicked: menu.installFromFile()
            }
            RefreshButton {
                id: refresh
            }
        }
    }
}
