// Never stuck, never in the dark: the question before closing during an update, the hint and
// "Stop" for a silent tool, the pages for causes the owner can act on, and "Copy details".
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
        name: "NeverStuck"
        when: windowShown

        Component { id: appComponent; App { anchors.fill: parent } }
        Component { id: guardComponent; CloseGuard {} }

        // Prints its progress, then waits silently until it is ended.
        readonly property string waitingTool: "#!/bin/sh\nprintf 'Download\\t[=====] 100%%\\n'\nexec sleep 600\n"
        readonly property var orvel: orvelPort("/dev/ttyACM0", "VO-1")
        property var app

        function init() {
            TestBackend.reset()
            app = createTemporaryObject(appComponent, window)
            tryCompare(Navigation.stack, "depth", 1)
        }

        function cleanup() {
            // No run may outlive its test.
            Orvel.updateEngine.stopTool()
            tryVerify(() => !Orvel.updateEngine.running, 10000)
        }

        // The bootloader prompt's road: the update screen, then a run without a port.
        function startFromBootloader() {
            TestBackend.setUsbListings([["0483:df11"]])
            const screen = Navigation.pushUpdateScreen()
            Actions.startFromBootloader()
            return screen
        }

        function shownView(screen) {
            return findChild(screen, "statusView").item
        }

        // Clicks land where they aim only once the page has stopped moving in.
        function settle() {
            tryCompare(Navigation.stack, "busy", false)
            waitForRendering(app)
        }

        function waitForErrorPage(screen) {
            tryVerify(() => shownView(screen).objectName === "updateErrorMessage", 10000)
            settle()
            return shownView(screen)
        }

        function openQuestion(guard) {
            let dialog = null
            tryVerify(() => (dialog = findChild(T.Overlay.overlay, "closeQuestion")) !== null && dialog.opened)
            return dialog
        }

        function test_closingDuringARunAsksFirst() {
            TestBackend.setTool(waitingTool)
            startFromBootloader()
            tryVerify(() => TestBackend.consoleLines.some(l => l.startsWith("stdout: Download")), 10000)
            const guard = createTemporaryObject(guardComponent, window)
            const close = { accepted: true }
            guard.handleClosing(close)
            compare(close.accepted, false)
            const dialog = openQuestion(guard)
            compare(dialog.titleText, "Update in progress")
            compare(findChild(dialog, "closeText").text,
                    "Closing now can leave your Orvel without working firmware until you update it again.")
            const keep = findChild(dialog, "keepUpdating")
            const closeAnyway = findChild(dialog, "closeAnyway")
            compare(keep.text, "Keep updating")
            compare(closeAnyway.text, "Close anyway")
            // "Keep updating" is the default: it has the focus, Enter presses it.
            tryVerify(() => keep.activeFocus)
            waitForRendering(app)
            grabImage(window).save(TestBackend.screenshotPath("close-question"))
            // Tab reaches "Close anyway" (the end-to-end test types this way).
            keyClick(Qt.Key_Tab)
            verify(closeAnyway.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(keep.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => !dialog.opened)
            verify(Orvel.updateEngine.running)
            // Closing again asks again; Escape keeps updating as well.
            const again = { accepted: true }
            guard.handleClosing(again)
            compare(again.accepted, false)
            const second = openQuestion(guard)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !second.opened)
            verify(Orvel.updateEngine.running)
        }

        // The view under the question changes (the run ends): the question keeps the keyboard,
        // and the new view gets it once the question is gone.
        function test_questionKeepsTheFocusWhileTheViewChanges() {
            TestBackend.setTool(waitingTool)
            const screen = startFromBootloader()
            tryVerify(() => shownView(screen).objectName === "updateWorking", 10000)
            settle()
            const guard = createTemporaryObject(guardComponent, window)
            guard.handleClosing({ accepted: true })
            const dialog = openQuestion(guard)
            const keep = findChild(dialog, "keepUpdating")
            tryVerify(() => keep.activeFocus)
            Orvel.updateEngine.stopTool()
            const page = waitForErrorPage(screen)
            verify(keep.activeFocus)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !guard.question)
            tryVerify(() => findChild(page, "errorTitle").activeFocus)
        }

        function test_closingWithoutARunDoesNotAsk() {
            const guard = createTemporaryObject(guardComponent, window)
            const close = { accepted: true }
            guard.handleClosing(close)
            compare(close.accepted, true)
            compare(guard.question, null)
        }

        function test_silentToolOffersStop() {
            TestBackend.setSilenceLimit(50)
            TestBackend.setTool(waitingTool)
            const screen = startFromBootloader()
            tryVerify(() => shownView(screen).objectName === "updateWorking", 10000)
            const notice = findChild(screen, "silentToolNotice")
            tryVerify(() => notice.visible, 10000)
            compare(findChild(notice, "silentToolHint").text, "The device has not answered for a while.")
            const stop = findChild(notice, "stopTool")
            compare(stop.text, "Stop")
            // Under the progress bar (once the column has laid it out).
            const bar = findChild(screen, "progressBar")
            tryVerify(() => notice.mapToItem(screen, 0, 0).y >= bar.mapToItem(screen, 0, bar.height).y)
            settle()
            grabImage(window).save(TestBackend.screenshotPath("update-working-silent"))
            mouseClick(stop)
            const page = waitForErrorPage(screen)
            compare(findChild(page, "errorTitle").text, "Failed to update")
            compare(Orvel.updateEngine.value.error.errorCode, 143)
            verify(findChild(page, "tryAgain"))
            verify(findChild(page, "goBack"))
        }

        function test_causePages_data() {
            return [
                { tag: "permission", status: [74, ErrorType.Permission, 0, Stage.Complete], title: "Permission needed",
                  description: "Your computer did not let this utility use your Orvel.",
                  steps: ["The utility's package installs a device rule that gives you access.",
                          "Built it from source? Then run this in its folder:",
                          "sudo make install-udev-rules",
                          "Then unplug your Orvel, plug it back in and press \"Try again\"."] },
                { tag: "cannot-save", cannotSave: "/home/owner/tmp/orvel-updater-1000", title: "Could not save the update",
                  description: "The update could not be written to your computer's disk.",
                  steps: ["Free up some disk space, or check that you may write to this folder:",
                          "/home/owner/tmp/orvel-updater-1000",
                          "Then press \"Try again\"."] },
                { tag: "verification", status: [1, ErrorType.Verification, 0.9, Stage.Complete], title: "The update did not write correctly",
                  description: "The firmware read back from your Orvel differs from the firmware that was written.",
                  steps: ["Press \"Try again\" to write it again: your Orvel is waiting in its bootloader.",
                          "If it happens again, your Orvel may need service: contact Brindle Ltd."] },
                // Refresh, after Go back, finds it again: no Try again.
                { tag: "unplugged", status: [1, ErrorType.Unplugged, -1, undefined], title: "Your Orvel is no longer connected",
                  description: "Plug it in again, then press Refresh.", steps: [], tryAgainShown: false },
            ]
        }

        function test_causePages(data) {
            if (data.status)
                TestBackend.setStatus(...data.status)
            if (data.cannotSave)
                TestBackend.setCannotSave(data.cannotSave)
            const screen = Navigation.pushUpdateScreen()
            const page = shownView(screen)
            compare(page.objectName, "updateErrorMessage")
            compare(findChild(page, "errorTitle").text, data.title)
            compare(findChild(page, "errorDescription").text, data.description)
            compare(stepTexts(page), data.steps)
            verify(!findChild(page, "linkArea").visible)
            compare(findChild(page, "tryAgain").text, "Try again")
            compare(findChild(page, "tryAgain").visible, data.tryAgainShown !== false)
            compare(findChild(page, "goBack").text, "Go back")
            verify(findChild(page, "goBack").visible)
            compare(findChild(page, "copyDetails").text, "Copy details")
            // The picture shows this page, not the home screen fading out under it.
            tryCompare(Navigation.stack, "busy", false)
            compare(Navigation.stack.currentItem, screen)
            waitForRendering(app)
            grabImage(window).save(TestBackend.screenshotPath("error-" + data.tag))
        }

        // The causes as the run finds them, through the seams.
        function test_causesFoundByTheRun_data() {
            return [
                { tag: "serial port refused", openErrno: 13, title: "Permission needed" },
                { tag: "bootloader refused",
                  tool: "#!/bin/sh\necho 'dfu-util: Cannot open DFU device 0483:df11 found on devnum 7 (LIBUSB_ERROR_ACCESS)' >&2\nexit 74\n",
                  title: "Permission needed" },
                // The run's own folder, where the download was to be saved, is the second step.
                { tag: "download not saved", download: "cannotSave", title: "Could not save the update",
                  folderStep: 1 },
                // Trying again would only be refused again: Go back leads on.
                { tag: "another update runs", holdLock: true, title: "Another update is running",
                  steps: ["It runs in the command line (process " + TestBackend.processId() + ").",
                          "Let it finish, then start this update again."],
                  tryAgainShown: false, downloads: 0 },
                // Unplugged after the scan: the run ends at once, nothing downloaded.
                { tag: "unplugged after the scan", unplug: true, title: "Your Orvel is no longer connected",
                  steps: [], tryAgainShown: false, downloads: 0 },
            ]
        }

        function test_causesFoundByTheRun(data) {
            TestBackend.setPorts([orvel])
            Orvel.deviceList.startFindOrvelDevices()
            tryVerify(() => Orvel.deviceList.value.length === 1)
            TestBackend.setUsbListings(data.unplug ? [[]] : [["0483:df11"]])
            if (data.unplug)
                TestBackend.setPorts([])
            if (data.openErrno)
                TestBackend.setOpenErrno(data.openErrno)
            if (data.tool)
                TestBackend.setTool(data.tool)
            if (data.download)
                TestBackend.setDownload(data.download)
            if (data.holdLock)
                TestBackend.holdUpdateLock()
            const screen = Navigation.pushUpdateScreen()
            Actions.confirmUpdate(Orvel.deviceList.value[0])
            const page = waitForErrorPage(screen)
            compare(findChild(page, "errorTitle").text, data.title)
            if (data.folderStep !== undefined)
                verify(stepTexts(page)[data.folderStep].startsWith(TestBackend.tempDir + "/run-"), stepTexts(page)[data.folderStep])
            if (data.steps)
                compare(stepTexts(page), data.steps)
            if (data.tryAgainShown !== undefined) {
                compare(findChild(page, "tryAgain").visible, data.tryAgainShown)
                verify(findChild(page, "goBack").visible)
            }
            if (data.downloads !== undefined)
                compare(TestBackend.downloads(), data.downloads)
        }

        function test_copyDetailsPutsTheRunOnTheClipboard() {
            TestBackend.setTool("#!/bin/sh\nprintf 'Download\\t[==] 40%%\\n'\necho 'dfu-util: Error during download get_status' >&2\nexit 74\n")
            const screen = startFromBootloader()
            const page = waitForErrorPage(screen)
            mouseClick(findChild(page, "copyDetails"))
            const copied = TestBackend.clipboardText()
            const lines = copied.split("\n")
            compare(lines[0], "Starting update from boot loader mode!")
            verify(lines.indexOf("stdout: Download\t[==] 40%") > 0, copied)
            verify(lines.some(l => l.startsWith("stderr: dfu-util: Error during download get_status")), copied)
            compare(lines[lines.length - 2], "Failed to complete update util")
            compare(lines[lines.length - 1], "")
            // The same lines in the log file, for the owner only.
            compare(TestBackend.runLogFileText(), copied)
            compare(TestBackend.runLogFileMode(), "600")
            // A new run replaces them.
            TestBackend.setDownload("notFound")
            mouseClick(findChild(page, "tryAgain"))
            const next = waitForErrorPage(screen)
            compare(findChild(next, "errorTitle").text, "Internet connection required")
            mouseClick(findChild(next, "copyDetails"))
            verify(TestBackend.clipboardText().indexOf("Failed to complete update util") < 0)
            verify(TestBackend.clipboardText().indexOf("Download not successful") >= 0)
            compare(TestBackend.runLogFileText(), TestBackend.clipboardText())
        }
    }
}
