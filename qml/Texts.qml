// Every fixed text the views show, in one place (the error catalogue's texts live with it).
pragma Singleton
import QtQuick

QtObject {
    // Home screen and menu.
    readonly property string appTitle: "Orvel firmware update utility"
    readonly property string version: "Version 2.0.3"
    readonly property string plugInInstruction: "Navigate to the Orvel's main menu, then plug in to the USB port."
    readonly property string selectInstruction: "Select device from list to update."
    readonly property string installFromFile: "Install from file…"
    readonly property string chooseFirmwareFile: "Choose a firmware file"
    readonly property string firmwareFileFilter: "Firmware files (*.dfu)"
    readonly property string allFilesFilter: "All files (*)"
    // A chosen file kept while no Orvel is found.
    function firmwareFileReady(name) {
        return "Firmware file ready: " + name + ". Connect your Orvel and press Refresh to install it."
    }
    readonly property string clear: "Clear"
    // Device list.
    readonly property string tileJoiner: " by "
    // Refresh and bootloader prompt.
    readonly property string refreshed: "Refreshed!"
    readonly property string refresh: "Refresh"
    readonly property string bootloaderTitle: "Orvel bootloader detected."
    readonly property string bootloaderReady: "Your device is ready to update."
    readonly property string severalBootloadersTitle: "More than one board is in its bootloader."
    readonly property string severalBootloaders: "Other boards built on the same chip look the same there, so none is updated. Unplug all but the Orvel, then press Refresh."
    readonly property string cancel: "cancel"
    readonly property string yesUpdate: "Yes, update!"
    // Release notes and footer.
    readonly property string releaseNotes: "Release Notes"
    readonly property string ok: "OK"
    readonly property string makerNotice: "Made by Brindle Ltd. Keep your Orvel plugged in while it updates."
    // Confirmation dialog.
    readonly property string confirmTitle: "Are you sure that you want to update this device?"
    readonly property string deviceInformation: "Device information"
    readonly property string nameLabel: "Name: "
    readonly property string manufacturerLabel: "Manufacturer: "
    readonly property string serialLabel: "Serial Number: "
    readonly property string noCancel: "No, cancel."
    // Progress views.
    readonly property string preparingTitle: "Preparing update..."
    readonly property string preparingBody: "Please wait while we prepare your Orvel to update..."
    readonly property string workingTitle: "Updating device..."
    readonly property string workingDuration: "This will take around 2 minutes..."
    readonly property string doNotUnplug: "Do not unplug your device."
    readonly property string completeTitle: "Update complete!"
    readonly property string completeUnplug: "You may now unplug your Orvel device and close this application."
    readonly property string completeReboot: "Your Orvel will automatically reboot and will be ready soon..."
    readonly property string home: "Home"
    // Error page.
    readonly property string tryAgain: "Try again"
    readonly property string goBack: "Go back"
    // Said by a screen reader only: the scroll bars, named after what they scroll.
    readonly property string updatePageScroll: "Update page"
    readonly property string releaseNotesScroll: "Release notes"
    readonly property string deviceListScroll: "Devices"
    readonly property string linkScroll: "Driver package link"
    // Closing during an update, a silent tool, the details of a run.
    readonly property string closeTitle: "Update in progress"
    readonly property string writeUnverified: "This Orvel does not allow reading back, so the write was not verified."
    readonly property string finishingWriteFirst: "Finishing the write first. The utility closes when it is done."
    readonly property string closeText: "Closing now can leave your Orvel without working firmware until you update it again."
    readonly property string keepUpdating: "Keep updating"
    readonly property string closeAnyway: "Close anyway"
    readonly property string notAnswered: "The device has not answered for a while."
    readonly property string stop: "Stop"
    readonly property string copyDetails: "Copy details"
}
