// The menu: title, version and instructions on the left, the refresh control beside them.
import QtQuick
import Orvel
import Orvel.Core

Row {
    Column {
        id: texts
        StyledText { role: Theme.titleLarge; text: Texts.appTitle; wrapMode: Text.NoWrap; Accessible.role: Accessible.Heading }
        StyledText { role: Theme.bodyMedium; text: Texts.version; wrapMode: Text.NoWrap }
        Item { width: 1; height: 20 }
        StyledText { role: Theme.bodyMedium; text: Texts.plugInInstruction; wrapMode: Text.NoWrap }
        Item { width: 1; height: 6 }
        StyledText { role: Theme.bodyMedium; text: Texts.selectInstruction; wrapMode: Text.NoWrap }
    }
    RefreshButton {
        anchors.verticalCenter: texts.verticalCenter
    }
}
