// The update screen: which view each status shows, the progress label, the preparing view's
// console line, and the completion view's "Home".
import QtQuick
import QtQuick.Templates as T
import QtTest
import Orvel
import Orvel.Core
import OrvelTest

Item {
    id: window
    width: 1100
    height: 900

    UiTestCase {
        id: test
        name: "UpdateScreen"
        when: windowShown

        Component { id: appComponent; App { anchors.fill: parent } }
        Component { id: updateScreen; UpdateScreen {} }

        property var app

        function init() {
            TestBackend.reset()
            app = createTemporaryObject(appComponent, window)
            tryCompare(Navigation.stack, "depth", 1)
        }

        function openUpdateScreen() {
            const screen = Navigation.push(updateScreen)
            tryCompare(Navigation.stack, "depth", 2)
            // The page stack takes no clicks while a page is still coming in.
            tryCompare(Navigation.stack, "busy", false)
            waitForRendering(screen)
            return screen
        }

        function shownView(screen) {
            return findChild(screen, "statusView").item
        }

        function test_viewChoice_data() {
            return [
                { tag: "initial", code: 0, type: ErrorType.Unknown, progress: 0, stage: Stage.Preparing, view: "preparingUpdate" },
                { tag: "working", code: 0, type: ErrorType.Unknown, progress: 0.5, stage: Stage.Working, view: "updateWorking" },
                { tag: "complete", code: 0, type: ErrorType.Unknown, progress: 1, stage: Stage.Complete, view: "updateComplete" },
                { tag: "failed flash ending complete", code: 74, type: ErrorType.Update, progress: 0, stage: Stage.Complete,
                  view: "updateErrorMessage", title: "Failed to update", link: false },
                { tag: "no internet", code: 1, type: ErrorType.NoInternet, progress: -1, stage: null,
                  view: "updateErrorMessage", title: "Internet connection required", link: false },
                { tag: "no driver", code: 1, type: ErrorType.NoDriver, progress: -1, stage: null,
                  view: "updateErrorMessage", title: "Failed to start update", link: true },
                { tag: "no stage", code: 0, type: ErrorType.Unknown, progress: 0, stage: null,
                  view: "updateErrorMessage", title: "Update interrupted", link: false },
            ]
        }

        function test_viewChoice(data) {
            TestBackend.setStatus(data.code, data.type, data.progress, data.stage)
            const screen = openUpdateScreen()
            const view = shownView(screen)
            compare(view.objectName, data.view)
            if (data.title !== undefined) {
                compare(findChild(view, "errorTitle").text, data.title)
                compare(findChild(view, "linkArea").visible, data.link)
            }
            // The footer stays under every view (once the column has laid them out).
            const footer = findChild(screen, "footer")
            tryVerify(() => footer.mapToItem(screen, 0, 0).y >= view.mapToItem(screen, 0, view.height).y)
        }

        function test_viewFollowsTheStatus() {
            const screen = openUpdateScreen()
            compare(shownView(screen).objectName, "preparingUpdate")
            TestBackend.setStatus(0, ErrorType.Unknown, 0.37, Stage.Working)
            compare(shownView(screen).objectName, "updateWorking")
            compare(findChild(screen, "percentLabel").text, "37%")
            TestBackend.setStatus(0, ErrorType.Unknown, 0.38, Stage.Working)
            compare(findChild(screen, "percentLabel").text, "38%")
            TestBackend.setStatus(0, ErrorType.Unknown, 1, Stage.Complete)
            compare(shownView(screen).objectName, "updateComplete")
        }

        function test_percentageLabel_data() {
            const rows = []
            // Truncated, not rounded: these three land just below the whole number in doubles.
            const truncated = { 29: 28, 57: 56, 58: 57 }
            for (let i = 0; i <= 100; ++i)
                rows.push({ tag: String(i), progress: i / 100, label: (truncated[i] !== undefined ? truncated[i] : i) + "%" })
            rows.push({ tag: "0.004", progress: 0.004, label: "0%" })
            rows.push({ tag: "-0.004", progress: -0.004, label: "0%" })
            rows.push({ tag: "-1", progress: -1, label: "-100%" })
            rows.push({ tag: "1.5", progress: 1.5, label: "150%" })
            return rows
        }

        Component { id: progressBar; ProgressBar {} }

        function test_percentageLabel(data) {
            const bar = createTemporaryObject(progressBar, window, { progress: data.progress })
            compare(findChild(bar, "percentLabel").text, data.label)
        }

        function test_barIsClampedWhenDrawn() {
            const bar = createTemporaryObject(progressBar, window, { progress: -1 })
            const track = findChild(bar, "bar")
            compare(track.width, 600)
            compare(track.height, 18)
            compare(track.visualPosition, 0)
            bar.progress = 1.5
            compare(track.visualPosition, 1)
            bar.progress = 0.25
            compare(track.visualPosition, 0.25)
        }

        function test_preparingLinePerBuild() {
            TestBackend.clearConsole()
            const screen = openUpdateScreen()
            compare(TestBackend.consoleLines.filter(l => l === "Finished rendering prep screen").length, 1)
            // Each rebuild during preparation prints it again.
            TestBackend.setStatus(0, ErrorType.Unknown, 0, Stage.Preparing)
            TestBackend.setStatus(0, ErrorType.Unknown, 0, Stage.Preparing)
            compare(TestBackend.consoleLines.filter(l => l === "Finished rendering prep screen").length, 3)
            TestBackend.setStatus(0, ErrorType.Unknown, 0, Stage.Working)
            compare(TestBackend.consoleLines.filter(l => l === "Finished rendering prep screen").length, 3)
        }

        function prepLines() {
            return TestBackend.consoleLines.filter(l => l === "Finished rendering prep screen").length
        }

        // A status change that brings the preparing view in is one build: one line.
        function test_preparingLineOnceWhenThePreparingViewComesBack_data() {
            return [
                { tag: "from an error page", code: 1, type: ErrorType.NoInternet, progress: -1, stage: null },
                { tag: "from the completion view", code: 0, type: ErrorType.Unknown, progress: 1, stage: Stage.Complete },
                { tag: "from the working view", code: 0, type: ErrorType.Unknown, progress: 0.5, stage: Stage.Working },
            ]
        }
        function test_preparingLineOnceWhenThePreparingViewComesBack(data) {
            TestBackend.setStatus(data.code, data.type, data.progress, data.stage)
            openUpdateScreen()
            TestBackend.clearConsole()
            Orvel.updateEngine.resetErrors()
            compare(prepLines(), 1)
        }

        // The screens that "Home" and "Go back" close are gone, the way the real road opens
        // them: nothing of theirs keeps watching the holders.
        function test_closedUpdateScreensAreDestroyed_data() {
            return [
                { tag: "Home", code: 0, type: ErrorType.Unknown, progress: 1, stage: Stage.Complete, button: "home" },
                { tag: "Go back", code: 1, type: ErrorType.NoInternet, progress: -1, stage: null, button: "goBack" },
            ]
        }
        function test_closedUpdateScreensAreDestroyed(data) {
            const closed = []
            for (let i = 0; i < 3; ++i) {
                TestBackend.setStatus(data.code, data.type, data.progress, data.stage)
                const screen = Navigation.pushUpdateScreen()
                tryCompare(Navigation.stack, "depth", 2)
                tryCompare(Navigation.stack, "busy", false)
                // A typed reference turns null when its object is destroyed.
                closed.push(Qt.createQmlObject("import QtQuick; QtObject { property Item screen }", test))
                closed[i].screen = screen
                waitForRendering(screen)
                mouseClick(findChild(screen, data.button))
                tryCompare(Navigation.stack, "depth", 1)
            }
            tryVerify(() => closed.every(ref => ref.screen === null), 5000, "a closed update screen is still alive")
            Navigation.pushUpdateScreen()
            tryCompare(Navigation.stack, "depth", 2)
            TestBackend.clearConsole()
            Orvel.updateEngine.resetErrors()
            compare(prepLines(), 1)
            closed.forEach(ref => ref.destroy())
        }

        function test_homeResetsRescansAndCloses() {
            TestBackend.setStatus(0, ErrorType.Unknown, 1, Stage.Complete)
            const screen = openUpdateScreen()
            TestBackend.setPorts([orvelPort("/dev/ttyACM0", "S1")])
            const home = findChild(screen, "home")
            verify(home)
            mouseClick(home)
            tryCompare(Navigation.stack, "depth", 1)
            compare(Orvel.updateEngine.value.stage, Stage.Preparing)
            compare(Orvel.updateEngine.value.error.errorCode, 0)
            tryVerify(() => Orvel.deviceList.value.length === 1)
        }

        function test_screenshots_data() {
            return [
                { tag: "update-preparing", code: 0, type: ErrorType.Unknown, progress: 0, stage: Stage.Preparing },
                { tag: "update-working", code: 0, type: ErrorType.Unknown, progress: 0.37, stage: Stage.Working },
                { tag: "update-complete", code: 0, type: ErrorType.Unknown, progress: 1, stage: Stage.Complete },
                { tag: "error-update", code: 74, type: ErrorType.Update, progress: 0, stage: Stage.Complete },
                { tag: "error-no-driver", code: 1, type: ErrorType.NoDriver, progress: -1, stage: null },
                { tag: "error-no-internet", code: 1, type: ErrorType.NoInternet, progress: -1, stage: null },
                { tag: "error-unknown", code: 0, type: ErrorType.Unknown, progress: 0, stage: null },
            ]
        }

        function test_screenshots(data) {
            TestBackend.setStatus(data.code, data.type, data.progress, data.stage)
            openUpdateScreen()
            waitForRendering(app)
            // The canvas is black wherever no view paints. The software renderer's blending can
            // leave it one step off black (seen: #010101 on the error page), which no eye tells
            // apart; a view that paints there is far brighter.
            const image = grabImage(app)
            image.save(TestBackend.screenshotPath(data.tag))
            const corner = image.pixel(2, 2)
            const nearBlack = 2 / 255
            verify(corner.a === 1 && corner.r <= nearBlack && corner.g <= nearBlack && corner.b <= nearBlack,
                   "the canvas around the view is black, not " + corner)
        }
    }
}
