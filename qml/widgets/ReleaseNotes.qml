// The release notes dialog. It follows the holder while open, so a fetch that completes
// changes the text in place. A long text scrolls inside the dialog.
import QtQuick
import QtQuick.Templates as T
import Orvel
import Orvel.Core

AlertDialog {
    id: dialog
    objectName: "releaseNotesDialog"
    titleText: Texts.releaseNotes
    titleRole: Theme.titleSmall
    description: Orvel.releaseNotes.value
    // As wide as a dialog gets, so the notes keep their lines.
    width: parent ? Math.min(560, parent.width - 48) : 560

    body: Flickable {
        id: scroller
        width: dialog.availableWidth
        // Whole lines only: a long text ends on a line's edge, the scroll bar showing there is more.
        height: Math.min(notes.implicitHeight,
                         Math.floor(Math.max(80, dialog.parent ? dialog.parent.height - 260 : 400) / notes.lineHeight)
                         * notes.lineHeight)
        contentHeight: notes.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ScrollBar {
            Accessible.name: Texts.releaseNotesScroll
        }
        StyledText {
            id: notes
            objectName: "releaseNotesText"
            width: scroller.width - 12
            role: Theme.bodyMedium
            text: Orvel.releaseNotes.value
        }
    }

    ElevatedButton {
        objectName: "releaseNotesOk"
        text: Texts.ok
        onClicked: dialog.close()
    }
}
