// The home screen and the update pages by keyboard alone: Tab reaches every control in
// order, Enter and Space press them, Escape closes a dialog as a tap on the dimmed area does.
import QtQuick
import QtQuick.Templates as T
import QtTest
import Orvel
import Orvel.Core
import OrvelTest

Item {
    id: window
    width: 1100
    height: 820

    UiTestCase {
        id: test
        name: "Keyboard"
        when: windowShown

        Component { id: appComponent; App { anchors.fill: parent } }

        readonly property var orvel: orvelPort("/dev/ttyACM0", "VO-1")
        property var app

        function init() {
            TestBackend.reset()
            TestBackend.setPorts([orvel])
            app = createTemporaryObject(appComponent, window)
            tryCompare(Navigation.stack, "depth", 1)
            tryVerify(() => findChild(app, "deviceTile0") !== null)
            window.forceActiveFocus()
        }

        function focused() {
            return window.Window.activeFocusItem
        }

        function tab() {
            keyClick(Qt.Key_Tab)
            return focused()
        }

        function openDialog(name) {
            let dialog = null
            tryVerify(() => (dialog = findChild(T.Overlay.overlay, name)) !== null && dialog.opened)
            return dialog
        }

        function test_tabOrderOnTheHomeScreen() {
            compare(tab().objectName, "installFromFile")
            verify(focused().visualFocus)
            compare(tab().objectName, "refresh")
            compare(tab().objectName, "deviceTile0")
            compare(tab().objectName, "releaseNotesButton")
            // Round again.
            compare(tab().objectName, "installFromFile")
        }

        function test_enterOnATileThenEscape() {
            tab()
            tab()
            tab()
            compare(focused().objectName, "deviceTile0")
            keyClick(Qt.Key_Return)
            const dialog = openDialog("updateConfirmation")
            TestBackend.clearConsole()
            // Escape closes it like a tap outside: no button's handler runs.
            keyClick(Qt.Key_Escape)
            tryVerify(() => dialog.opened !== true)
            compare(TestBackend.consoleLines, [])
            compare(Navigation.stack.depth, 1)
            // The focus is back where it was before the dialog opened, once it has faded out.
            tryVerify(() => focused().objectName === "deviceTile0", 2000, focused().objectName)
        }

        function test_confirmAndLeaveByKeyboard() {
            TestBackend.setDownload("notFound")
            tab()
            tab()
            tab()
            compare(focused().objectName, "deviceTile0")
            keyClick(Qt.Key_Space)
            const dialog = openDialog("updateConfirmation")
            compare(tab().objectName, "confirmCancel")
            compare(tab().objectName, "confirmUpdate")
            keyClick(Qt.Key_Enter)
            compare(Navigation.stack.depth, 2)
            // The home screen takes part in the focus chain until the page transition is over.
            tryCompare(Navigation.stack, "busy", false)
            const screen = Navigation.stack.currentItem
            tryCompare(findChild(screen, "statusView").item, "objectName", "updateErrorMessage")
            // The new view's heading takes the focus; Tab goes on from there.
            tryVerify(() => findChild(screen, "errorTitle").activeFocus)
            compare(tab().objectName, "tryAgain")
            compare(tab().objectName, "goBack")
            compare(tab().objectName, "copyDetails")
            compare(tab().objectName, "releaseNotesButton")
            tab()
            compare(tab().objectName, "goBack")
            keyClick(Qt.Key_Return)
            tryCompare(Navigation.stack, "depth", 1)
        }

        // Whenever the update screen changes view, the new view's heading takes the focus, so
        // that a screen reader reads it.
        function test_headingOfEachViewTakesTheFocus_data() {
            return [
                { tag: "preparing", code: 0, type: ErrorType.Unknown, progress: 0, stage: Stage.Preparing, heading: "Preparing update..." },
                { tag: "working", code: 0, type: ErrorType.Unknown, progress: 0.3, stage: Stage.Working, heading: "Updating device..." },
                { tag: "complete", code: 0, type: ErrorType.Unknown, progress: 1, stage: Stage.Complete, heading: "Update complete!",
                  nextTab: "home" },
                { tag: "error", code: 1, type: ErrorType.NoInternet, progress: -1, stage: null, heading: "Internet connection required",
                  nextTab: "tryAgain" },
            ]
        }

        function test_headingOfEachViewTakesTheFocus(data) {
            TestBackend.setStatus(0, ErrorType.Unknown, 0, Stage.Preparing)
            Navigation.pushUpdateScreen()
            tryVerify(() => focused() && focused().text === "Preparing update...")
            TestBackend.setStatus(data.code, data.type, data.progress, data.stage)
            tryVerify(() => focused() && focused().text === data.heading)
            compare(focused().Accessible.role, Accessible.Heading)
            // The next Tab goes on from there to the view's first control.
            if (data.nextTab)
                compare(tab().objectName, data.nextTab)
        }

        function test_releaseNotesByKeyboard() {
            tab()
            tab()
            tab()
            compare(tab().objectName, "releaseNotesButton")
            keyClick(Qt.Key_Return)
            const dialog = openDialog("releaseNotesDialog")
            compare(tab().objectName, "releaseNotesOk")
            keyClick(Qt.Key_Space)
            tryVerify(() => dialog.opened !== true)
        }

        function test_accessibleNamesAndRoles() {
            const tile = findChild(app, "deviceTile0")
            compare(tile.Accessible.name, "Orvel by Brindle Ltd, /dev/ttyACM0 · VO-1")
            compare(tile.Accessible.role, Accessible.Button)
            compare(findChild(app, "installFromFile").Accessible.name, "Install from file…")
            compare(findChild(app, "refresh").Accessible.name, "Refresh")
            compare(findChild(app, "releaseNotesButton").Accessible.name, "Release Notes")
            TestBackend.setStatus(0, ErrorType.Unknown, 0.42, Stage.Working)
            const screen = Navigation.pushUpdateScreen()
            const bar = findChild(screen, "bar")
            compare(bar.Accessible.role, Accessible.ProgressBar)
            compare(bar.Accessible.description, "42%")
            TestBackend.setStatus(1, ErrorType.NoDriver, -1, null)
            const card = findChild(screen, "linkCard")
            compare(card.Accessible.role, Accessible.Link)
            compare(card.Accessible.name, "https://www." + TestBackend.webHost + "/files/drivers/OrvelDriverPackage.zip")
        }
    }
}
