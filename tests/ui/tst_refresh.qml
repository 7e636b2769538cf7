// The refresh control: its rescan, the bootloader prompt, and the notice's fade schedule.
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
        name: "Refresh"
        when: windowShown

        Component { id: appComponent; App { anchors.fill: parent } }

        readonly property var orvel: orvelPort("/dev/ttyACM0", "VO-1")
        property var app
        property var control
        property var prompts: []

        SignalSpy { id: opened; signalName: "promptOpened" }

        function init() {
            TestBackend.reset()
            app = createTemporaryObject(appComponent, window)
            control = findChild(app, "refreshButton")
            opened.target = control
            opened.clear()
            prompts = []
            control.promptOpened.connect(d => prompts.push(d))
            // Let the device list's own first scan pass.
            tryCompare(TestBackend.consoleLines, "length", 2)
            TestBackend.clearConsole()
        }

        function cleanup() {
            for (const dialog of prompts) {
                try { dialog.close() } catch (gone) {}
            }
            // A closing dialog fades out; until it has gone, its dimmed area takes the input.
            tryVerify(() => prompts.every(d => { try { return !d.visible } catch (gone) { return true } }))
            wait(0)
        }

        function press() {
            mouseClick(findChild(control, "refresh"))
        }

        function test_press_data() {
            return [
                { tag: "device connected", ports: [orvel], usb: [["0483:df11"]], tiles: 1, prompts: 0, probes: 0 },
                { tag: "nothing connected", ports: [], usb: [[]], tiles: 0, prompts: 0, probes: 1 },
                { tag: "bootloader", ports: [], usb: [["0483:df11"]], tiles: 0, prompts: 1, probes: 1 },
                // Two boards in their bootloader cannot be told apart: the prompt says so and
                // offers no update.
                { tag: "two bootloaders", ports: [], usb: [["0483:df11", "0483:df11"]], tiles: 0, prompts: 1, probes: 1,
                  title: "More than one board is in its bootloader.", update: false },
                { tag: "bootloader but a serial Orvel too", ports: [orvel], usb: [["0483:df11"]], tiles: 1, prompts: 0, probes: 0 },
            ]
        }

        function test_press(data) {
            TestBackend.setPorts(data.ports)
            TestBackend.setUsbListings(data.usb)
            const probesBefore = TestBackend.usbProbes()
            press()
            compare(control._opacity, 1.0)
            tryVerify(() => TestBackend.consoleLines.length >= 1)
            // The button has its scan's answer.
            tryVerify(() => control._scans.length === 0)
            compare(Orvel.deviceList.value.length, data.tiles)
            compare(findChild(app, "noDevices") !== null, data.tiles === 0)
            compare(opened.count, data.prompts)
            compare(TestBackend.usbProbes() - probesBefore, data.probes)
            if (data.prompts > 0) {
                const prompt = opened.signalArguments[0][0]
                tryCompare(prompt, "opened", true)
                compare(prompt.titleText, data.title || "Orvel bootloader detected.")
                compare(findChild(prompt, "promptUpdate").visible, data.update !== false)
                waitForRendering(app)
                grabImage(window).save(TestBackend.screenshotPath(data.update === false ? "several-bootloaders-prompt"
                                                                                        : "bootloader-prompt"))
            }
        }

        function test_twoQuickPressesStackTwoPrompts() {
            TestBackend.setUsbListings([["0483:df11"]])
            // Two presses whose scans both answer before either prompt is up.
            control._press()
            control._press()
            tryCompare(opened, "count", 2)
            verify(opened.signalArguments[0][0] !== opened.signalArguments[1][0])
            tryVerify(() => prompts[0].opened && prompts[1].opened)
        }

        function test_promptButtons_data() {
            return [
                { tag: "cancel", button: "promptCancel", lines: ["Cancel update"], depth: 1 },
                { tag: "dimmed area", button: "", lines: [], depth: 1 },
            ]
        }

        function test_promptButtons(data) {
            TestBackend.setUsbListings([["0483:df11"]])
            press()
            tryCompare(opened, "count", 1)
            const prompt = prompts[0]
            tryCompare(prompt, "opened", true)
            TestBackend.clearConsole()
            if (data.button !== "")
                mouseClick(findChild(prompt, data.button))
            else
                mouseClick(window, 5, window.height - 5)
            tryVerify(() => prompt.opened !== true)
            compare(TestBackend.consoleLines, data.lines)
            compare(Navigation.stack.depth, data.depth)
            compare(Orvel.updateEngine.value.stage, Stage.Preparing)
        }

        function test_yesUpdateStartsWithoutAPort() {
            // A port selected earlier stays selected.
            TestBackend.setPorts([orvel])
            Orvel.deviceList.startFindOrvelDevices()
            tryVerify(() => Orvel.deviceList.value.length === 1)
            Orvel.selectedPort.select(Orvel.deviceList.value[0])
            TestBackend.setPorts([])
            TestBackend.setUsbListings([["0483:df11"]])
            TestBackend.setDownload("notFound")
            press()
            tryCompare(opened, "count", 1)
            const prompt = prompts[0]
            tryCompare(prompt, "opened", true)
            const yes = findChild(prompt, "promptUpdate")
            compare(yes.text, "Yes, update!")
            TestBackend.clearConsole()
            mouseClick(yes)
            // Closed at once (it fades out on its own after that).
            compare(prompt.opened, false)
            compare(Navigation.stack.depth, 2)
            compare(Navigation.stack.currentItem.objectName, "updateScreen")
            // Pushed first (the preparing view prints its line), then the line, then the run,
            // whose first status rebuilds the preparing view.
            compare(TestBackend.consoleLines, ["Finished rendering prep screen",
                                               "Starting update from boot loader mode!",
                                               "Finished rendering prep screen"])
            tryVerify(() => Orvel.updateEngine.value.error.errorType === ErrorType.NoInternet)
            compare(TestBackend.consoleLines.slice(3, 5), ["Download failed: HTTP status 503", "Download not successful"])
            // The pushed screen follows the run after the prompt that opened it has gone.
            tryCompare(findChild(Navigation.stack.currentItem, "statusView").item, "objectName", "updateErrorMessage")
            // No serial switch-over, and the selection is left as it was.
            compare(TestBackend.serialCalls, [])
            compare(Orvel.selectedPort.value.serialNumber, "VO-1")
        }

        function test_fadeSchedule() {
            const fade = findChild(control, "noticeFade")
            const notice = findChild(control, "refreshedNotice")
            compare(notice.opacity, 0)
            press()
            // Fading in towards full opacity.
            compare(control._opacity, 1.0)
            verify(fade.running)
            compare(fade.to, 1.0)
            compare(fade.duration, 500)
            compare(fade.easing.type, Easing.Bezier)
            compare(fade.easing.bezierCurve, [0, 0, 0.58, 1, 1, 1])
            // A second press during the fade-in leaves it running unchanged.
            const from = fade.from
            press()
            compare(fade.from, from)
            compare(fade.to, 1.0)
            // The end of the fade-in sets the target back to 0: the notice fades out.
            tryVerify(() => fade.running && fade.to === 0.0, 2000)
            compare(control._opacity, 0.0)
            compare(fade.from, 1.0)
            // A press during the fade-out turns it back towards full opacity from where it stands.
            wait(100)
            press()
            compare(fade.to, 1.0)
            verify(fade.from < 1.0 && fade.from > 0.0)
            // Then out again, and it rests hidden with no further fade.
            tryVerify(() => fade.to === 0.0, 2000)
            tryVerify(() => !fade.running, 2000)
            compare(notice.opacity, 0)
            compare(control._opacity, 0.0)
            // The notice keeps its place while hidden, so the button does not move.
            verify(notice.height > 0)
        }
    }
}
