// The bootloader prompt: the Orvel waits in its bootloader. "Yes, update!" opens the update
// screen and starts the update from there.
import QtQuick
import Orvel
import Orvel.Core

AlertDialog {
    id: dialog
    objectName: "bootloaderPrompt"
    titleText: Texts.bootloaderTitle
    titleRole: Theme.titleSmall
    description: Texts.bootloaderReady
    body: Column {
        StyledText { role: Theme.bodyMedium; text: Texts.bootloaderReady }
    }
    TextButton {
        objectName: "promptCancel"
        text: Texts.cancel
        onClicked: {
            Actions.printCancelUpdate()
            dialog.close()
        }
    }
    ElevatedButton {
        objectName: "promptUpdate"
        text: Texts.yesUpdate
        onClicked: {
            // Closed last, as the confirmation is.
            Navigation.pushUpdateScreen()
            Actions.startFromBootloader()
            dialog.close()
        }
    }
}
