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

    // The engine's status and the selected port, as each last replaced its value.
    readonly property var status: Orvel.updateEngine.value
    readonly property var port: Orvel.selectedPort.value
    // While the preparing view shows, its line is printed when the screen is made and each time
    // the engine or the selected port replaces its value. Decided here rather than in the view,
    // which is made anew only when the view changes.
    function _printIfPreparing() {
        if (Orvel.updateEngine.value.reading === StatusReading.Preparing)
            Actions.printPrepScreenRendered()
    }
    Component.onCompleted: _printIfPreparing()
    // A closed screen, until it is gone, prints nothing more.
    readonly property bool _open: T.StackView.status !== T.StackView.Inactive
    Connections {
        // The engine is a QObject; the linter cannot follow its template base class.
        target: Orvel.updateEngine // qmllint disable type
        enabled: screen._open
        function onChanged() { screen._printIfPreparing() }
    }
    Connections {
        target: Orvel.selectedPort // qmllint disable type
        enabled: screen._open
        function onChanged() { screen._printIfPreparing() }
    }

    readonly property int _reading: status.reading

    // "Try again" that needs the owner's word before it touches anything.
    Connections {
        target: Actions
        enabled: screen._open
        function onRetryAsksAboutBootloader() { screen._ask(retryPrompt) }
        function onRetryFoundSeveralOrvels() { screen._ask(severalOrvels) }
    }
    signal questionOpened(var dialog)
    function _ask(component) {
        const dialog = component.createObject(T.Overlay.overlay) as AlertDialog
        dialog.closed.connect(dialog.destroy)
        dialog.open()
        questionOpened(dialog)
    }
    Component {
        id: retryPrompt
        BootloaderPrompt { overUpdateScreen: true }
    }
    Component {
        id: severalOrvels
        SeveralOrvels {}
    }

    // Keyboard focus follows the view: its heading takes it whenever the view changes, so that
    // a screen reader reads the new view.
    // A dialog over the page (the close question) keeps the focus while it shows; once it
    // has gone, the view takes it back unless it came back to the page already.
    function _focusView() {
        if (Navigation.dialogShown)
            return
        // Every view names its focusTarget; the loader only knows its item as an object.
        const target = view.item ? view.item.focusTarget as Item : null // qmllint disable type
        if (target)
            target.forceActiveFocus()
    }
    // The stack gives the page itself the focus once the push is done: the view's turn is after.
    T.StackView.onActivated: focusAfterPush.start()
    Connections {
        target: Navigation
        enabled: screen.T.StackView.status === T.StackView.Active
        function onDialogShownChanged() {
            if (!Navigation.dialogShown && !screen._holdsFocus())
                screen._focusView()
        }
    }
    function _holdsFocus() {
        for (let item = screen.Window.activeFocusItem; item; item = item.parent)
            if (item === screen)
                return true
        return false
    }
    Timer {
        id: focusAfterPush
        interval: 0
        onTriggered: screen._focusView()
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.margins: 8
        contentWidth: width
        contentHeight: Math.max(height, view.height + column.gap + footer.height)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ScrollBar {
            Accessible.name: Texts.updatePageScroll
        }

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
                onLoaded: if (screen.T.StackView.status === T.StackView.Active) screen._focusView()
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

    // The views read the screen by id. (Bound components would say so to the linter, but the
    // view's loader makes them outside the context they are declared in.)
    // qmllint disable unqualified
    Component {
        id: preparing
        PreparingUpdate {}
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
            tryAgainOffered: Actions.offersTryAgain(screen.status)
            // qmllint enable unqualified
        }
    }
}
