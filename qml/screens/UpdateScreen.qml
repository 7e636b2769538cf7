// The page shown while an update runs and after it ends: one view chosen from the update
// status by the reading rule, centred in the space above the footer, which keeps the bottom of
// the window as on the home screen; the whole column scrolls when the window is too low.
import QtQuick
import QtQuick.Templates as T
import Orvel
import Orvel.Core

Item {
    id: screen
    objectName: "updateScreen"

    // A page is opaque: the page under it never shows through.
    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    // Watching both holders: the screen is built again whenever either replaces its value.
    readonly property var status: Providers.updateProvider.value
    readonly property var port: Providers.selectedDeviceProvider.value
    // Counts the screen's builds: one per replacement of either holder's value.
    property int _builds: 0
    Connections {
        target: Providers.updateProvider
        function onChanged() { screen._builds++ }
    }
    Connections {
        target: Providers.selectedDeviceProvider
        function onChanged() { screen._builds++ }
    }

    readonly property int _reading: status.reading

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.margins: 8
        contentWidth: width
        contentHeight: Math.max(height, view.height + column.gap + footer.height)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ScrollBar {}

        Item {
            id: column
            objectName: "updateColumn"
            // The least room between the status view and the footer.
            readonly property real gap: 24
            width: scroller.width
            height: scroller.contentHeight

            Loader {
                id: view
                objectName: "statusView"
                anchors.horizontalCenter: parent.horizontalCenter
                y: Math.max(0, Math.min((footer.y - height) / 2, footer.y - column.gap - height))
                sourceComponent: {
                    switch (screen._reading) {
                    case StatusReading.Preparing: return preparing
                    case StatusReading.Working: return working
                    case StatusReading.Complete: return complete
                    default: return failure
                    }
                }
            }
            Footer {
                id: footer
                width: parent.width
                y: parent.height - height
            }
        }
    }

    Component {
        id: preparing
        PreparingUpdate { build: screen._builds }
    }
    Component {
        id: working
        UpdateWorking { progress: screen.status.progress }
    }
    Component {
        id: complete
        UpdateComplete {}
    }
    Component {
        id: failure
        UpdateErrorMessage {
            message: Actions.messageFor(screen.status)
            port: screen.port
        }
    }
}
