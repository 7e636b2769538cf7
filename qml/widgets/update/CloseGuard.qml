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
    // (a plain object: naming the dialog type here would load it with the window)
    property QtObject question: null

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
        const dialog = Navigation.dialogComponent("widgets/update/CloseQuestion.qml").createObject(T.Overlay.overlay) as AlertDialog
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
}
