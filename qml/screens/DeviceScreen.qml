// The home screen: the menu at the top, under it the line of a firmware file that waits for its
// Orvel, the device list in between, the footer at the bottom; a firmware file may be dropped
// anywhere on it.
import QtQuick
import Orvel
import Orvel.Core

Item {
    id: screen
    objectName: "deviceScreen"

    // A page is opaque: the page under it never shows through.
    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Item {
        id: body
        anchors.fill: parent
        anchors.margins: 8

        // Fit-to-width box: the menu at its natural size, shrunk uniformly when the window is
        // narrower, never enlarged, centred horizontally.
        Item {
            id: menuBox
            objectName: "menuBox"
            width: parent.width
            height: menu.implicitHeight * menu.scale
            Menu {
                id: menu
                onInstallFromFile: screen.chooseFirmwareFile()
                objectName: "menu"
                width: implicitWidth
                height: implicitHeight
                anchors.horizontalCenter: parent.horizontalCenter
                transformOrigin: Item.Top
                scale: implicitWidth > 0 ? Math.min(1, menuBox.width / implicitWidth) : 1
            }
        }

        // A chosen firmware file, kept until a run has written it or the owner clears it: the
        // next tap on a tile, or the bootloader prompt after a Refresh, writes it.
        Item {
            id: readyLine
            objectName: "firmwareReady"
            readonly property string file: Orvel.updateEngine.firmwareFile
            visible: file !== ""
            anchors.top: menuBox.bottom
            anchors.topMargin: visible ? 12 : 0
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, menu.width * menu.scale)
            height: visible ? Math.max(readyText.implicitHeight, clear.implicitHeight) : 0

            Icon {
                id: readyIcon
                name: "insert_drive_file"
                size: 20
                color: Theme.primary
                anchors.verticalCenter: parent.verticalCenter
            }
            StyledText {
                id: readyText
                objectName: "firmwareReadyText"
                role: Theme.bodyMedium
                color: Theme.onSurface
                anchors.left: readyIcon.right
                anchors.leftMargin: 8
                anchors.right: clear.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.firmwareFileReady(FirmwareFile.fileName(readyLine.file))
            }
            TextButton {
                id: clear
                objectName: "clearFirmwareFile"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.clear
                onClicked: FirmwareFile.forget()
            }
        }

        DeviceList {
            id: deviceList
            anchors.top: readyLine.bottom
            anchors.topMargin: 12
            anchors.bottom: footer.top
            width: parent.width
            columnWidth: menu.width * menu.scale
        }

        Footer {
            id: footer
            anchors.bottom: parent.bottom
            width: parent.width
        }
    }

    // A firmware file dropped anywhere on the home screen, or chosen with the system's chooser:
    // either way it is judged and asked about alike.
    FirmwareFileDrop {
        id: drop
        anchors.fill: parent
    }

    property Component _chooser: null
    function chooseFirmwareFile() {
        if (!_chooser)
            _chooser = Qt.createComponent(Qt.resolvedUrl("../widgets/device/FirmwareFileChooser.qml"))
        const chooser = _chooser.createObject(screen)
        if (!chooser) {
            console.warn(_chooser.errorString())
            return null
        }
        chooser.accepted.connect(() => {
            drop.take(chooser.selectedFile)
            chooser.destroy()
        })
        chooser.rejected.connect(() => chooser.destroy())
        chooser.open()
        return chooser
    }
}
