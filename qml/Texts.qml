// Every fixed text the views show, in one place (the error catalogue's texts live with it),
// marked for translation. English (United States) is the only language shipped.
pragma Singleton
import QtQuick

QtObject {
    // Home screen and menu.
    readonly property string appTitle: qsTr("Orvel firmware update utility")
    readonly property string version: qsTr("Version %1").arg(Qt.application.version)
    readonly property string plugInInstruction: qsTr("Navigate to the Orvel's main menu, then plug in to the USB port.")
    readonly property string selectInstruction: qsTr("Select device from list to update.")
    readonly property string installFromFile: qsTr("Install from file…")
    readonly property string chooseFirmwareFile: qsTr("Choose a firmware file")
    readonly property string firmwareFileFilter: qsTr("Firmware files (*.dfu)")
    readonly property string allFilesFilter: qsTr("All files (*)")
    // A chosen file kept while no Orvel is found.
    function firmwareFileReady(name) {
        return qsTr("Firmware file ready: %1. Connect your Orvel and press Refresh to install it.").arg(name)
    }
    readonly property string clear: qsTr("Clear")
    // Device list.
    readonly property string tileJoiner: qsTr(" by ")
    // Refresh and bootloader prompt.
    readonly property string refreshed: qsTr("Refreshed!")
    readonly property string refresh: qsTr("Refresh")
    readonly property string bootloaderTitle: qsTr("Orvel bootloader detected.")
    readonly property string bootloaderReady: qsTr("Your device is ready to update.")
    readonly property string severalBootloadersTitle: qsTr("More than one board is in its bootloader.")
    readonly property string severalBootloaders: qsTr("Other boards built on the same chip look the same there, so none is updated. Unplug all but the Orvel, then press Refresh.")
    readonly property string cancel: qsTr("cancel")
    readonly property string yesUpdate: qsTr("Yes, update!")
    // Release notes and footer.
    readonly property string releaseNotes: qsTr("Release Notes")
    readonly property string ok: qsTr("OK")
    readonly property string makerNotice: qsTr("Made by Brindle Ltd. Keep your Orvel plugged in while it updates.")
    // Confirmation dialog.
    readonly property string confirmTitle: qsTr("Are you sure that you want to update this device?")
    readonly property string deviceInformation: qsTr("Device information")
    readonly property string nameLabel: qsTr("Name: ")
    readonly property string manufacturerLabel: qsTr("Manufacturer: ")
    readonly property string serialLabel: qsTr("Serial Number: ")
    readonly property string noCancel: qsTr("No, cancel.")
    // Progress views.
    readonly property string preparingTitle: qsTr("Preparing update...")
    readonly property string preparingBody: qsTr("Please wait while we prepare your Orvel to update...")
    readonly property string workingTitle: qsTr("Updating device...")
    readonly property string workingDuration: qsTr("This will take around 2 minutes...")
    readonly property string doNotUnplug: qsTr("Do not unplug your device.")
    readonly property string completeTitle: qsTr("Update complete!")
    readonly property string completeUnplug: qsTr("You may now unplug your Orvel device and close this application.")
    readonly property string completeReboot: qsTr("Your Orvel will automatically reboot and will be ready soon...")
    readonly property string home: qsTr("Home")
    // Error page.
    readonly property string tryAgain: qsTr("Try again")
    readonly property string goBack: qsTr("Go back")
    // Said by a screen reader only: the scroll bars, named after what they scroll.
    readonly property string updatePageScroll: qsTr("Update page")
    readonly property string releaseNotesScroll: qsTr("Release notes")
    readonly property string deviceListScroll: qsTr("Devices")
    readonly property string linkScroll: qsTr("Driver package link")
    // Said by a screen reader only: the spinner, the progress bar and the maker's logo.
    readonly property string working: qsTr("Working")
    readonly property string updateProgress: qsTr("Update progress")
    readonly property string makerLogo: qsTr("Brindle")
    // Closing during an update, a silent tool, the details of a run.
    readonly property string closeTitle: qsTr("Update in progress")
    readonly property string alreadyWritten: qsTr("The firmware is already written and checked.")
    readonly property string updateDetails: qsTr("Update details")
    readonly property string copy: qsTr("Copy")
    readonly property string writeUnverified: qsTr("This Orvel does not allow reading back, so the write was not verified.")
    readonly property string finishingWriteFirst: qsTr("Finishing the write first. The utility closes when it is done.")
    readonly property string closeText: qsTr("Closing now can leave your Orvel without working firmware until you update it again.")
    readonly property string keepUpdating: qsTr("Keep updating")
    readonly property string closeAnyway: qsTr("Close anyway")
    readonly property string notAnswered: qsTr("The device has not answered for a while.")
    readonly property string stop: qsTr("Stop")
    readonly property string copyDetails: qsTr("Copy details")
    // "Try again" with more than one Orvel that could be the one being updated.
    readonly property string severalOrvelsTitle: qsTr("More than one Orvel is connected.")
    readonly property string severalOrvels: qsTr("Nothing tells which of them was being updated, so none is. Unplug the others, or choose yours from the list.")
}
