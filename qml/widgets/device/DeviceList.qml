// The device list: one tappable tile per found Orvel port, or the no-devices message.
// It starts the first scan once, after it is made; later scans come from elsewhere.
import QtQuick
import QtQuick.Templates as T
import Orvel
import Orvel.Core

ListView {
    id: list
    objectName: "deviceList"

    // Each scan replaces the ports; the tiles follow.
    readonly property var _ports: Orvel.deviceList.value
    property bool _made: false

    // When the list is made, and at each new set of ports, the ports go to the console as one line.
    on_PortsChanged: if (_made) Actions.printPortList(_ports)
    Component.onCompleted: {
        _made = true
        Actions.printPortList(_ports)
    }

    function _selectDevice(port) {
        const dialog = Navigation.dialogComponent("widgets/update/UpdateConfirmation.qml")
                           .createObject(T.Overlay.overlay, { port: port }) as UpdateConfirmation
        dialog.closed.connect(dialog.destroy)
        dialog.open()
        return dialog
    }

    // The first scan, on a later turn of the event loop than the one that made the list.
    Timer {
        interval: 0
        running: true
        onTriggered: Orvel.deviceList.startFindOrvelDevices()
    }

    // No highlight. Left at its default, ListView makes an invisible one and animates it to
    // the current tile at 400 px/s: seconds of frames, drawn for nothing, after start-up and
    // after every scan.
    highlightFollowsCurrentItem: false
    // The tiles stand in this column, centred: the width of the menu above them.
    property real columnWidth: width
    clip: true
    spacing: 8
    boundsBehavior: Flickable.StopAtBounds
    T.ScrollBar.vertical: ScrollBar { Accessible.name: Texts.deviceListScroll }
    model: _ports.length > 0 ? _ports : [null]

    // The rows reach the list and their own row by id. (Bound components would say so to the
    // linter, but the dialog and the tiles are made outside the context they are declared in.)
    // qmllint disable unqualified
    delegate: Loader {
        id: row
        required property var modelData
        required property int index
        width: modelData !== null ? Math.min(list.columnWidth, list.width) : list.width
        x: (list.width - width) / 2
        sourceComponent: modelData !== null ? tile : noDevices

        Component {
            id: tile
            // A button: Qt 6.4 reads a control by its type, and a list row would be read as a
            // list item outside any list.
            T.AbstractButton {
                id: delegate
                objectName: "deviceTile" + row.index
                readonly property var port: row.modelData
                height: implicitHeight
                implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
                focusPolicy: Qt.TabFocus
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onActiveFocusChanged: if (activeFocus) Scrolling.reveal(delegate)
                leftPadding: 16
                rightPadding: 16
                topPadding: 10
                bottomPadding: 10
                onClicked: list._selectDevice(port)
                // qmllint enable unqualified
                // The title, and under it the port and serial number that tell two Orvels apart.
                contentItem: Column {
                    StyledText {
                        id: title
                        objectName: "tileTitle"
                        width: parent.width
                        role: Theme.titleSmall
                        color: "white"
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                        text: delegate.port.product + Texts.tileJoiner + delegate.port.manufacturer
                        // The tile is named by its two lines.
                        Accessible.ignored: true
                    }
                    StyledText {
                        id: detail
                        objectName: "tileDetail"
                        width: parent.width
                        role: Theme.bodyMedium
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                        text: Actions.tileDetail(delegate.port)
                        Accessible.ignored: true
                    }
                }
                background: Rectangle {
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.primary
                    StateLayer {
                        tint: Theme.onSurface
                        hovered: delegate.hovered
                        focused: delegate.visualFocus
                        pressed: delegate.pressed
                        pressPoint: Qt.point(delegate.pressX, delegate.pressY)
                    }
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 3
                        color: "transparent"
                        border.width: delegate.visualFocus ? 2 : 0
                        border.color: "white"
                    }
                }
                Accessible.role: Accessible.Button
                Accessible.name: title.text + ", " + detail.text
                Accessible.ignored: !visible
                Accessible.onPressAction: clicked()
            }
        }

        Component {
            id: noDevices
            Item {
                objectName: "noDevices"
                implicitHeight: message.implicitHeight + 50
                ErrorMessageWidget {
                    id: message
                    message: Actions.noDevicesMessage()
                    anchors.top: parent.top
                    anchors.topMargin: 25
                    anchors.horizontalCenter: parent.horizontalCenter
                }
            }
        }
    }
}
