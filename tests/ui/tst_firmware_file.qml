// A firmware file dropped onto the home screen: refused with its reason on the error page, or
// followed by the confirmation or the bootloader prompt and written instead of the download.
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
        name: "FirmwareFile"
        when: windowShown

        Component { id: appComponent; App { anchors.fill: parent } }

        readonly property var orvel: orvelPort("/dev/ttyACM0", "VO-1")
        readonly property var second: orvelPort("/dev/ttyACM1", "VO-2")
        property var app
        property var drop
        property var dialogs: []

        SignalSpy { id: opened; signalName: "dialogOpened" }

        function init() {
            TestBackend.reset()
            app = createTemporaryObject(appComponent, window)
            drop = findChild(app, "firmwareFileDrop")
            opened.target = drop
            opened.clear()
            dialogs = []
            drop.dialogOpened.connect(d => dialogs.push(d))
            tryCompare(Navigation.stack, "depth", 1)
            // Let the device list's own first scan pass.
            tryCompare(TestBackend.consoleLines, "length", 2)
            TestBackend.clearConsole()
        }

        function cleanup() {
            for (const dialog of dialogs) {
                try { dialog.close() } catch (gone) {}
            }
            tryVerify(() => dialogs.every(d => { try { return !d.visible } catch (gone) { return true } }))
            wait(0)
        }

        function test_aRefusedFileShowsItsReason_data() {
            return [
                { tag: "truncated", kind: "truncated", reason: "The file does not end in a DFU suffix, so it is not whole Orvel firmware." },
                { tag: "another device", kind: "another device", reason: "The firmware file is for another device (USB 1234:5678).",
                  screenshot: "error-firmware-refused" },
                { tag: "not a local file", url: "https://example.org/Orvel.dfu",
                  reason: "Only a file on this computer can be written to the Orvel, not https://example.org/Orvel.dfu." },
                // Refused at once, by what they are: the window never waits on a FIFO's writer.
                { tag: "a FIFO", kind: "fifo", reasonEnd: "/fw.dfu is a pipe, not a firmware file; only a plain file can be chosen here." },
                { tag: "a folder", kind: "folder", reasonEnd: "/fw.dfu is a folder, not a firmware file." },
            ]
        }

        function test_aRefusedFileShowsItsReason(data) {
            TestBackend.setPorts([orvel])
            const url = data.url ? data.url : TestBackend.writeFirmwareFile("fw.dfu", data.kind)
            drop.take(url)
            tryCompare(Navigation.stack, "depth", 2)
            tryCompare(Navigation.stack, "busy", false)
            const screen = Navigation.stack.currentItem
            compare(findChild(screen, "statusView").item.objectName, "updateErrorMessage")
            compare(findChild(screen, "errorTitle").text, "Firmware file refused")
            if (data.reasonEnd)
                verify(stepTexts(screen)[0].endsWith(data.reasonEnd), stepTexts(screen)[0])
            else
                compare(stepTexts(screen)[0], data.reason)
            // Trying the same file again cannot help; going back can.
            compare(findChild(screen, "tryAgain").visible, false)
            verify(findChild(screen, "goBack").visible)
            // Nothing was asked, opened, downloaded or started.
            compare(opened.count, 0)
            compare(TestBackend.serialCalls, [])
            compare(TestBackend.downloads(), 0)
            compare(Orvel.updateEngine.running, false)
            compare(FirmwareFile.chosenFile(), "")
            if (data.screenshot) {
                waitForRendering(screen)
                grabImage(window).save(TestBackend.screenshotPath(data.screenshot))
            }
            mouseClick(findChild(screen, "goBack"))
            tryCompare(Navigation.stack, "depth", 1)
            compare(Orvel.updateEngine.value.reading, StatusReading.Preparing)
        }

        // The log of a failed update stays for "Copy details" when a wrong file is dropped next:
        // the refusal is added to it, not put in its place.
        function test_aRefusedFileKeepsTheLastUpdatesLog() {
            TestBackend.setPorts([orvel])
            TestBackend.setUsbListings([["0483:df11"]])
            TestBackend.setTool("#!/bin/sh\necho 'dfu-util: Error during download get_status' >&2\nexit 74\n")
            drop.take(TestBackend.writeFirmwareFile("maker-fix.dfu", "orvel"))
            tryCompare(opened, "count", 1)
            tryCompare(dialogs[0], "opened", true)
            mouseClick(findChild(dialogs[0], "confirmUpdate"))
            tryCompare(Orvel.updateEngine.value, "reading", StatusReading.Failure)
            tryCompare(Orvel.updateEngine, "running", false)
            const failed = TestBackend.runLogFileText()
            verify(failed.indexOf("Failed to complete update util\n") >= 0, failed)

            compare(FirmwareFile.choose(TestBackend.writeFirmwareFile("wrong.dfu", "truncated")), FirmwareFile.Refused)
            compare(TestBackend.runLogFileText(),
                    failed + "Firmware file refused: the file does not end in a DFU suffix, so it is not whole Orvel firmware\n")
        }

        function test_anAcceptedFileIsConfirmedThenWritten_data() {
            return [
                { tag: "one device", ports: [orvel], selected: -1, serial: "Serial Number: VO-1" },
                { tag: "the selected of two", ports: [orvel, second], selected: 1, serial: "Serial Number: VO-2" },
            ]
        }

        function test_anAcceptedFileIsConfirmedThenWritten(data) {
            TestBackend.setPorts(data.ports)
            TestBackend.setUsbListings([["0483:df11"]])
            TestBackend.setToolThatKeepsItsInput()
            if (data.selected >= 0) {
                Orvel.deviceList.startFindOrvelDevices()
                tryCompare(Orvel.deviceList.value, "length", data.ports.length)
                Orvel.selectedPort.select(Orvel.deviceList.value[data.selected])
            }
            const url = TestBackend.writeFirmwareFile("maker-fix.dfu", "orvel")
            drop.take(url)
            tryCompare(opened, "count", 1)
            const dialog = dialogs[0]
            compare(dialog.objectName, "updateConfirmation")
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog, "serialLine").text, data.serial)
            mouseClick(findChild(dialog, "confirmUpdate"))
            tryCompare(Orvel.updateEngine.value, "reading", StatusReading.Complete)
            compare(TestBackend.downloads(), 0)
            verify(TestBackend.toolWrote(url))
            compare(TestBackend.consoleLines.indexOf("Firmware file: \"" + url.toString().replace("file://", "") + "\"") >= 0, true)
            // Home: the next run downloads again.
            tryCompare(Navigation.stack, "busy", false)
            mouseClick(findChild(Navigation.stack.currentItem, "home"))
            tryCompare(Navigation.stack, "depth", 1)
            compare(FirmwareFile.chosenFile(), "")
        }

        function test_theBootloaderPromptFollowsWhenOnlyTheBootloaderIsThere() {
            TestBackend.setUsbListings([["0483:df11"]])
            TestBackend.setToolThatKeepsItsInput()
            const url = TestBackend.writeFirmwareFile("maker-fix.dfu", "orvel")
            drop.take(url)
            tryCompare(opened, "count", 1)
            const prompt = dialogs[0]
            compare(prompt.objectName, "bootloaderPrompt")
            tryCompare(prompt, "opened", true)
            mouseClick(findChild(prompt, "promptUpdate"))
            tryCompare(Orvel.updateEngine.value, "reading", StatusReading.Complete)
            compare(TestBackend.downloads(), 0)
            verify(TestBackend.toolWrote(url))
        }

        function test_cancellingForgetsTheFile_data() {
            return [
                { tag: "cancel", button: "confirmCancel" },
                { tag: "dimmed area", button: "" },
            ]
        }

        function test_cancellingForgetsTheFile(data) {
            TestBackend.setPorts([orvel])
            drop.take(TestBackend.writeFirmwareFile("maker-fix.dfu", "orvel"))
            tryCompare(opened, "count", 1)
            const dialog = dialogs[0]
            tryCompare(dialog, "opened", true)
            verify(FirmwareFile.chosenFile() !== "")
            if (data.button !== "")
                mouseClick(findChild(dialog, data.button))
            else
                mouseClick(window, 5, window.height - 5)
            tryVerify(() => FirmwareFile.chosenFile() === "")
            compare(Navigation.stack.depth, 1)
        }

        // "Install from file…" at the end of the menu's hints: reached with the keyboard, it
        // opens the system's chooser; the chosen file goes the dropped file's way, and a
        // cancelled chooser changes nothing.
        function test_installFromFileWithTheKeyboard_data() {
            return [
                { tag: "chosen", accept: true },
                { tag: "cancelled", accept: false },
            ]
        }

        function test_installFromFileWithTheKeyboard(data) {
            TestBackend.setPorts([orvel])
            const button = findChild(app, "installFromFile")
            compare(button.text, "Install from file…")
            verify(button.visible)
            for (let i = 0; i < 20 && !button.activeFocus; ++i)
                keyClick(Qt.Key_Tab)
            verify(button.activeFocus, "Tab reaches \"Install from file…\"")
            keyClick(Qt.Key_Return)
            let chooser = null
            tryVerify(() => (chooser = findChild(findChild(app, "deviceScreen"), "firmwareFileChooser")) !== null)
            dialogs.push(chooser)
            tryCompare(chooser, "visible", true)
            compare(chooser.title, "Choose a firmware file")
            if (!data.accept) {
                chooser.reject()
                tryCompare(chooser, "visible", false)
                compare(opened.count, 0)
                compare(FirmwareFile.chosenFile(), "")
                return
            }
            const url = TestBackend.writeFirmwareFile("chooser/maker-fix.dfu", "orvel")
            // As an owner would: open the file's folder in the chooser, pick the file, accept.
            const folder = url.toString().substring(0, url.toString().lastIndexOf("/"))
            chooser.currentFolder = folder
            tryCompare(chooser, "currentFolder", folder)
            // The only firmware file there is the chooser's first and current one; Return takes it.
            // The list keeps the last folder's current row for a moment after the folder changes,
            // so wait for the row that is this file, with the keyboard's focus.
            let files = null
            tryVerify(() => {
                files = findChild(T.Overlay.overlay, "fileDialogListView")
                return files !== null && files.count === 1 && files.currentIndex === 0
                    && files.currentItem !== null && String(files.currentItem.file) === url.toString()
                    && files.currentItem.activeFocus
            })
            keyClick(Qt.Key_Return)
            tryCompare(opened, "count", 1)
            const dialog = dialogs[1]
            compare(dialog.objectName, "updateConfirmation")
            tryCompare(dialog, "opened", true)
            compare(FirmwareFile.chosenFile(), url.toString().replace("file://", ""))
        }

        function readyLine() {
            return findChild(app, "firmwareReady")
        }

        function openedDialog(name) {
            let found = null
            tryVerify(() => (found = findChild(T.Overlay.overlay, name)) !== null && found.opened)
            dialogs.push(found)
            return found
        }

        // A file chosen while no Orvel is there waits for it, with a line that says so; the
        // Orvel plugged in, a Refresh and a tap (or the bootloader prompt) write that file, as
        // it was when it was chosen, and the written file is let go.
        function test_aFileChosenWithNoOrvelWaitsForIt_data() {
            return [
                { tag: "a tap after Refresh", bootloader: false },
                { tag: "the bootloader prompt after Refresh", bootloader: true },
            ]
        }

        function test_aFileChosenWithNoOrvelWaitsForIt(data) {
            TestBackend.setUsbListings([[]])
            TestBackend.setToolThatKeepsItsInput()
            const url = TestBackend.writeFirmwareFile("maker-fix.dfu", "orvel")
            // The same bytes under another name: what the device must get.
            const expected = TestBackend.writeFirmwareFile("expected.dfu", "orvel")
            verify(!readyLine().visible)
            drop.take(url)
            tryVerify(() => readyLine().visible)
            compare(findChild(readyLine(), "firmwareReadyText").text,
                    "Firmware file ready: maker-fix.dfu. Connect your Orvel and press Refresh to install it.")
            compare(findChild(readyLine(), "clearFirmwareFile").text, "Clear")
            compare(opened.count, 0)
            verify(findChild(app, "noDevices") !== null)
            if (!data.bootloader) {
                waitForRendering(app)
                grabImage(window).save(TestBackend.screenshotPath("home-firmware-ready"))
            }
            // Replaced on disk after it was chosen: the device still gets what was chosen.
            TestBackend.writeFirmwareFile("maker-fix.dfu", "another device")

            TestBackend.setUsbListings([["0483:df11"]])
            if (!data.bootloader)
                TestBackend.setPorts([orvel])
            const refresh = findChild(app, "refreshButton")
            let prompt = null
            refresh.promptOpened.connect(d => prompt = d)
            mouseClick(findChild(refresh, "refresh"))
            if (data.bootloader) {
                tryVerify(() => prompt !== null && prompt.opened)
                dialogs.push(prompt)
                mouseClick(findChild(prompt, "promptUpdate"))
            } else {
                let tile = null
                tryVerify(() => (tile = findChild(app, "deviceTile0")) !== null)
                // Still waiting, with the Orvel there.
                verify(readyLine().visible)
                mouseClick(tile)
                const dialog = openedDialog("updateConfirmation")
                compare(findChild(dialog, "serialLine").text, "Serial Number: VO-1")
                mouseClick(findChild(dialog, "confirmUpdate"))
            }
            tryCompare(Orvel.updateEngine.value, "reading", StatusReading.Complete)
            compare(TestBackend.downloads(), 0)
            verify(TestBackend.toolWrote(expected))
            verify(TestBackend.consoleLines.indexOf("Firmware file: \"" + url.toString().replace("file://", "") + "\"") >= 0)
            // Written: the next run downloads again, and the line is gone.
            compare(FirmwareFile.chosenFile(), "")
            verify(!readyLine().visible)
        }

        // "Clear": the line goes, and the next tap downloads.
        function test_clearLetsTheFileGo() {
            TestBackend.setUsbListings([[]])
            drop.take(TestBackend.writeFirmwareFile("maker-fix.dfu", "orvel"))
            tryVerify(() => readyLine().visible)
            mouseClick(findChild(readyLine(), "clearFirmwareFile"))
            compare(FirmwareFile.chosenFile(), "")
            verify(!readyLine().visible)
            compare(readyLine().height, 0)

            TestBackend.setPorts([orvel])
            TestBackend.setUsbListings([["0483:df11"]])
            TestBackend.setToolThatKeepsItsInput()
            mouseClick(findChild(app, "refresh"))
            let tile = null
            tryVerify(() => (tile = findChild(app, "deviceTile0")) !== null)
            mouseClick(tile)
            mouseClick(findChild(openedDialog("updateConfirmation"), "confirmUpdate"))
            tryCompare(Orvel.updateEngine.value, "reading", StatusReading.Complete)
            compare(TestBackend.downloads(), 1)
        }

        // A run that fails keeps the file for "Try again"; "Go back" lets it go.
        function test_theFileOutlivesAFailedRunUntilGoBack() {
            TestBackend.setUsbListings([[]])
            const url = TestBackend.writeFirmwareFile("maker-fix.dfu", "orvel")
            drop.take(url)
            tryVerify(() => readyLine().visible)
            TestBackend.setUsbListings([["0483:df11"]])
            TestBackend.setTool("#!/bin/sh\necho 'dfu-util: Error during download get_status' >&2\nexit 74\n")
            const refresh = findChild(app, "refreshButton")
            let prompt = null
            refresh.promptOpened.connect(d => prompt = d)
            mouseClick(findChild(refresh, "refresh"))
            tryVerify(() => prompt !== null && prompt.opened)
            dialogs.push(prompt)
            mouseClick(findChild(prompt, "promptUpdate"))
            tryCompare(Orvel.updateEngine.value, "reading", StatusReading.Failure)
            compare(FirmwareFile.chosenFile(), url.toString().replace("file://", ""))
            tryCompare(Navigation.stack, "busy", false)
            mouseClick(findChild(Navigation.stack.currentItem, "goBack"))
            tryCompare(Navigation.stack, "depth", 1)
            compare(FirmwareFile.chosenFile(), "")
            verify(!readyLine().visible)
        }
    }
}
