// The strip at the bottom of both pages: the maker's logo, "Release Notes" and the maker's notice.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Orvel
import Orvel.Core

Item {
    id: footer
    objectName: "footer"
    implicitHeight: row.implicitHeight
    implicitWidth: row.implicitWidth

    function _openReleaseNotes() {
        // The fetch runs on in the background; the dialog opens at once with what the holder has.
        Providers.releaseNotesProvider.startGetReleaseNotes()
        const dialog = releaseNotes.createObject(T.Overlay.overlay) as ReleaseNotes
        dialog.closed.connect(dialog.destroy)
        dialog.open()
        return dialog
    }

    RowLayout {
        id: row
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width
        spacing: 12

        Image {
            objectName: "logo"
            source: "qrc:/assets/images/brindle-logo-white.png"
            Layout.preferredWidth: 200
            Layout.preferredHeight: 200 * (sourceSize.height > 0 ? sourceSize.height / sourceSize.width : 0.25)
            fillMode: Image.PreserveAspectFit
            Accessible.role: Accessible.Graphic
            Accessible.name: "Brindle"
        }
        Item { Layout.fillWidth: true }
        ElevatedButton {
            objectName: "releaseNotesButton"
            text: Texts.releaseNotes
            onClicked: footer._openReleaseNotes()
        }
        Item { Layout.fillWidth: true }
        StyledText {
            role: Theme.bodyMedium
            text: Texts.makerNotice
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            Layout.maximumWidth: Math.max(0, row.width - 200 - 250)
        }
    }

    Component {
        id: releaseNotes
        ReleaseNotes {}
    }
}
