// The bootloader prompt: the Orvel waits in its bootloader. "Yes, update!" opens the update
// screen and starts the update from there. With more than one board in its bootloader, it says
// so and offers no update: nothing tells which one is the Orvel. Asked by "Try again" over the
// update screen (a bootloader found only away from where the run before left the Orvel), it
// starts the update there, and closing it any other way goes back home.
import QtQuick
import Orvel
import Orvel.Core

AlertDialog {
    id: dialog
    objectName: "bootloaderPrompt"
    readonly property bool several: Actions.severalBootloaders()
    // Asked over the update screen rather than the home screen.
    property bool overUpdateScreen: false
    property bool _started: false
    onClosed: {
        if (overUpdateScreen && !_started) {
            Actions.goBack()
            Navigation.pop()
        }
    }
    titleText: several ? Texts.severalBootloadersTitle : Texts.bootloaderTitle
    titleRole: Theme.titleSmall
    description: several ? Texts.severalBootloaders : Texts.bootloaderReady
    body: Column {
        StyledText {
            objectName: "promptText"
            role: Theme.bodyMedium
            text: dialog.description
            width: Math.min(implicitWidth, 420)
            wrapMode: Text.Wrap
        }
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
        visible: !dialog.several
        text: Texts.yesUpdate
        onClicked: {
            // Closed last, as the confirmation is.
            dialog._started = true
            if (!dialog.overUpdateScreen)
                Navigation.pushUpdateScreen()
            Actions.startFromBootloader()
            dialog.close()
        }
    }
}
