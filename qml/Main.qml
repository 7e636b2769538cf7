// The host window of the utility: the native window that carries the root view.
import QtQuick
import QtQuick.Templates as T
import Orvel.Core

T.ApplicationWindow {
    id: window
    width: 1100
    height: 820
    // Below this the footer's notice is elided and the menu shrinks; nothing overlaps.
    minimumWidth: 720
    minimumHeight: 560
    visible: true
    title: "Orvel firmware update utility"
    // Every area that no view paints is black.
    color: Theme.background

    App {
        anchors.fill: parent
    }
}
