// The host window of the utility: the native window that carries the root view.
import QtQuick
import QtQuick.Templates as T
import Orvel.Core

T.ApplicationWindow {
    id: window
    // Size, minimum size and place come from the screen it opens on; the shell shows it then.
    visible: false
    title: Texts.appTitle
    // Every area that no view paints is black.
    color: Theme.background

    App {
        anchors.fill: parent
    }

    // While an update runs, closing the window asks first.
    onClosing: (close) => closeGuard.handleClosing(close)
    CloseGuard {
        id: closeGuard
    }
}
