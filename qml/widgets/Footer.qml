// The strip at the bottom of both pages: the maker's logo, "Release Notes" and the maker's notice.
import QtQuick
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
        Orvel.releaseNotes.startGetReleaseNotes()
        const dialog = Navigation.dialogComponent("widgets/ReleaseNotes.qml").createObject(T.Overlay.overlay) as ReleaseNotes
        dialog.closed.connect(dialog.destroy)
        dialog.open()
        return dialog
    }

    // The logo at the left edge, the notice at the right, the button in the middle of the
    // free space between them.
    Item {
        id: row
        anchors.bottom: parent.bottom
        width: parent.width
        implicitHeight: Math.max(logo.height, button.implicitHeight, notice.implicitHeight)
        implicitWidth: logo.width + button.implicitWidth + notice.implicitWidth

        Image {
            id: logo
            objectName: "logo"
            source: "qrc:/assets/images/brindle-logo-white.png"
            width: 200
            height: implicitWidth > 0 ? 200 * implicitHeight / implicitWidth : 50
            // The asset is drawn at twice the shown size; it is scaled once, smoothly, to the
            // screen's pixels, so it is sharp at any scale up to 2 rather than filtered per frame.
            sourceSize.width: 200 * Screen.devicePixelRatio
            fillMode: Image.PreserveAspectFit
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Graphic
            Accessible.name: Texts.makerLogo
            Accessible.ignored: !visible
        }
        ElevatedButton {
            id: button
            objectName: "releaseNotesButton"
            text: Texts.releaseNotes
            onClicked: footer._openReleaseNotes()
            anchors.verticalCenter: parent.verticalCenter
            x: logo.width + (notice.x - logo.width - width) / 2
        }
        StyledText {
            id: notice
            role: Theme.bodyMedium
            text: Texts.makerNotice
            // The one safety sentence of the home screen: wrapped onto more lines, never cut.
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignRight
            width: Math.min(implicitWidth, Math.max(0, row.width - logo.width - button.width - 24))
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
