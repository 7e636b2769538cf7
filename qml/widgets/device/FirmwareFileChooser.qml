// The system's file chooser for "Install from file…": made only when the button is pressed,
// so that the dialog module costs nothing at start-up.
import QtQuick
import QtQuick.Dialogs
import Orvel

FileDialog {
    objectName: "firmwareFileChooser"
    title: Texts.chooseFirmwareFile
    fileMode: FileDialog.OpenFile
    nameFilters: [Texts.firmwareFileFilter, Texts.allFilesFilter]
}
