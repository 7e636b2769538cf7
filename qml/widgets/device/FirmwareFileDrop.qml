// A firmware file dropped onto the home screen. A refused file opens the error page with its
// reason; an accepted one leads to the confirmation for the selected device, or to the
// bootloader prompt, as a tap or a rescan does, and the run writes it instead of the download.
// With no Orvel there, the file is kept for the next tap or Refresh.
import QtQuick
import QtQuick.Templates as T
import Orvel
import Orvel.Core

DropArea {
    id: area
    objectName: "firmwareFileDrop"

    signal dialogOpened(var dialog)

    onEntered: (drag) => { drag.accepted = FirmwareFile.acceptsDrop(drag.urls) }
    onDropped: (drop) => {
        if (!FirmwareFile.acceptsDrop(drop.urls))
            return
        drop.acceptProposedAction()
        area.take(drop.urls[0])
    }

    // Judges the file, then asks as the home screen does: after a rescan, so that the dialog
    // names a device that is there now.
    function take(url) {
        const choice = FirmwareFile.choose(url)
        if (choice === FirmwareFile.Refused)
            Navigation.pushUpdateScreen()
        else if (choice === FirmwareFile.Accepted)
            _scan = Actions.findOrvelDevices()
    }

    // The rescan this drop waits for, or 0.
    property int _scan: 0
    Connections {
        target: Actions
        function onScanFinished(scan, result) {
            if (scan !== area._scan)
                return
            area._scan = 0
            area._ask(result)
        }
    }

    function _ask(result) {
        if (result === ScanResult.Bootloader)
            return _open("widgets/device/BootloaderPrompt.qml", {})
        const ports = Orvel.deviceList.value
        // Nothing to write to yet: the file waits, and the home screen says so.
        if (ports.length === 0)
            return null
        const selected = Orvel.selectedPort.value
        let port = ports[0]
        for (const candidate of ports)
            if (selected && candidate.description === selected.description)
                port = candidate
        return _open("widgets/update/UpdateConfirmation.qml", { port: port })
    }

    function _open(file, properties) {
        const dialog = Navigation.dialogComponent(file).createObject(T.Overlay.overlay, properties) as AlertDialog
        dialog.closed.connect(function () {
            // Closed without "Yes, update!" (which opens the update screen): the next tap on
            // a device downloads, as always.
            if (Navigation.stack.depth <= 1)
                FirmwareFile.forget()
            dialog.destroy()
        })
        dialog.open()
        dialogOpened(dialog)
        return dialog
    }

    // Where the file may land, while one is dragged over the window.
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 3
        border.color: Theme.primary
        visible: area.containsDrag
    }
}
