// Asks whether to update the tapped device and shows its USB identity; on confirmation it
// opens the update screen and starts the update for that port.
import QtQuick
import Orvel
import Orvel.Core

AlertDialog {
    id: dialog
    objectName: "updateConfirmation"
    property var port

    titleText: Texts.confirmTitle
    titleRole: Theme.titleSmall
    description: Texts.deviceInformation + "\n" + nameLine.text + "\n" + manufacturerLine.text + "\n" + serialLine.text

    body: Column {
        spacing: 4
        StyledText {
            role: Theme.bodyLarge
            font.weight: Font.Bold
            text: Texts.deviceInformation
        }
        StyledText { id: nameLine; objectName: "nameLine"; role: Theme.bodyMedium; text: Actions.labelled(Texts.nameLabel, dialog.port.product) }
        StyledText { id: manufacturerLine; objectName: "manufacturerLine"; role: Theme.bodyMedium; text: Actions.labelled(Texts.manufacturerLabel, dialog.port.manufacturer) }
        StyledText { id: serialLine; objectName: "serialLine"; role: Theme.bodyMedium; text: Actions.labelled(Texts.serialLabel, dialog.port.serialNumber) }
    }

    TextButton {
        objectName: "confirmCancel"
        text: Texts.noCancel
        onClicked: {
            Actions.printCancelUpdate()
            dialog.close()
        }
    }
    TextButton {
        objectName: "confirmUpdate"
        text: Texts.yesUpdate
        onClicked: {
            // All in one go, before the next frame: the update screen's first build already
            // sees the selected port and the run's first status. Closed last: whoever watches
            // the dialog close finds the update screen there (a chosen file is then kept).
            Navigation.pushUpdateScreen()
            Actions.confirmUpdate(dialog.port)
            dialog.close()
        }
    }
}
