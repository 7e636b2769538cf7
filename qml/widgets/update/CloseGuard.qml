// Asks before the window closes while an update runs. "Keep updating" (also Escape or a tap
// outside) keeps the window and the run; "Close anyway" ends the utility, which ends the
// flashing tool on its way out.
import QtQuick
import QtQuick.Templates as T
import Orvel
import Orvel.Core

Item {
    id: guard
    objectName: "closeGuard"
    // The open question, while it is open.
    property AlertDialog question: null

    // The window's closing handler: lets the close through, or keeps the window and asks.
    function handleClosing(close) {
        if (Actions.mayCloseNow())
            return
        close.accepted = false
        ask()
    }

    function ask() {
        if (question)
            return question
        const dialog = questionComponent.createObject(T.Overlay.overlay) as AlertDialog
        // A close asked for while this one fades out gets a question of its own.
        dialog.aboutToHide.connect(() => {
            if (guard.question === dialog)
                guard.question = null
        })
        dialog.closed.connect(() => dialog.destroy())
        question = dialog
        dialog.open()
        return dialog
    }

    Component {
        id: questionComponent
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
    }
}
