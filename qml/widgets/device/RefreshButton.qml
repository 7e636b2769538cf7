// The refresh control: a "Refreshed!" notice that fades in and out above the raised
// "Refresh" button, and the bootloader prompt when a rescan finds the device in its bootloader.
import QtQuick
import QtQuick.Templates as T
import Orvel
import Orvel.Core

Column {
    id: control
    objectName: "refreshButton"
    spacing: 6
    // The button's own height, for a button that stands beside it.
    readonly property real buttonHeight: button.height

    // The notice's target opacity: 1.0 after a press, 0.0 at the end of every fade.
    property real _opacity: 0.0
    // The target the notice is showing or heading to.
    property real _heading: 0.0

    on_OpacityChanged: {
        if (_opacity === _heading)
            return
        _heading = _opacity
        fade.stop()
        fade.from = notice.opacity
        fade.to = _opacity
        fade.start()
    }

    function _press() {
        _opacity = 1.0
        _checkMode()
    }

    // Rescans; opens the prompt for a scan that finds the device in its bootloader.
    function _checkMode() {
        _scans = _scans.concat([Actions.findOrvelDevices()])
    }
    // The rescans this button started and waits for: each press acts on its own.
    property var _scans: []
    Connections {
        target: Actions
        function onScanFinished(scan, result) {
            if (!control._scans.includes(scan))
                return
            control._scans = control._scans.filter(waiting => waiting !== scan)
            if (result === ScanResult.Bootloader)
                control._openPrompt()
        }
    }

    signal promptOpened(var dialog)

    function _openPrompt() {
        const dialog = Navigation.dialogComponent("widgets/device/BootloaderPrompt.qml").createObject(T.Overlay.overlay) as AlertDialog
        dialog.closed.connect(dialog.destroy)
        dialog.open()
        promptOpened(dialog)
        return dialog
    }

    StyledText {
        id: notice
        objectName: "refreshedNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        role: Theme.bodyMedium
        text: Texts.refreshed
        opacity: 0.0
        wrapMode: Text.NoWrap
        // Read only while it shows.
        Accessible.ignored: !visible || opacity === 0
    }

    NumberAnimation {
        id: fade
        objectName: "noticeFade"
        target: notice
        property: "opacity"
        duration: 500
        easing.type: Easing.Bezier
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        onFinished: control._opacity = 0.0
    }

    ElevatedButton {
        id: button
        objectName: "refresh"
        anchors.horizontalCenter: parent.horizontalCenter
        iconName: "refresh"
        iconSize: 26
        labelColor: "white"
        labelFont: Qt.font({ family: Theme.titleMedium.font.family, pixelSize: 26,
                             weight: Theme.titleMedium.font.weight,
                             letterSpacing: Theme.titleMedium.font.letterSpacing })
        text: Texts.refresh
        onClicked: control._press()
    }
}
