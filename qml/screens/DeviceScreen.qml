// The home screen: the menu at the top, the device list in between, the footer at the bottom;
// a firmware file may be dropped anywhere on it.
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

        DeviceList {
            id: deviceList
            anchors.top: menuBox.bottom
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
