// End to end through the UI: the real utility, the real dfu-util and a local HTTPS host, with
// the virtual Orvel in place of the hardware.
import QtQuick
import QtQuick.Templates as T
import QtTest
import Orvel
import Orvel.Core
import OrvelE2e

Item {
    id: window
    width: 1100
    height: 820

    TestCase {
        id: test
        name: "UpdateRoad"
        when: windowShown

        Component { id: appComponent; App { anchors.fill: parent } }

        property var app
        property var progress: []
        property var views: []

        Connections {
            target: Orvel.updateEngine
            function onChanged() {
                test.progress.push(Orvel.updateEngine.value.progress)
            }
        }
        // Lists the scans since the app was made: the list still holds the last test's ports
        // until the new home screen's first scan replaces them, tiles and all.
        property int scans: 0
        Connections {
            target: Orvel.deviceList
            function onChanged() { test.scans++ }
        }

        function init() {
            verify(E2E.ready, E2E.failure)
            E2E.reset()
            progress = []
            views = []
        }

        function startApp() {
            scans = 0
            app = createTemporaryObject(appComponent, window)
            tryCompare(Navigation.stack, "depth", 1)
            return app
        }

        function tile() {
            let found = null
            tryVerify(() => (found = findChild(app, "deviceTile0")) !== null, 5000)
            return found
        }

        function confirmUpdate() {
            // A page or dialog still in its transition takes no clicks, nor a tile that the first
            // scan is about to replace: wait until all is still. One tap: a tap that is lost
            // is a fault of the product.
            tryVerify(() => test.scans > 0, 10000)
            tile()
            tryCompare(Navigation.stack, "busy", false)
            waitForRendering(app)
            mouseClick(tile())
            let dialog = null
            tryVerify(() => (dialog = findChild(T.Overlay.overlay, "updateConfirmation")) !== null && dialog.opened,
                      5000, "the tap on the tile did not open the confirmation")
            mouseClick(findChild(dialog, "confirmUpdate"))
            compare(Navigation.stack.depth, 2)
            return Navigation.stack.currentItem
        }

        function shownView(screen) {
            const loader = findChild(screen, "statusView")
            return loader && loader.item ? loader.item.objectName : ""
        }

        function watchViews(screen) {
            const loader = findChild(screen, "statusView")
            loader.itemChanged.connect(() => {
                if (loader.item)
                    views.push(loader.item.objectName)
            })
            views.push(shownView(screen))
        }

        // A picture shows what it names: taken once every page transition has ended and no
        // dialog is showing, and, given a view, while the update screen shows that view.
        // The completion view's detail lines as a screen reader names them.
        function detailLines(details) {
            const lines = []
            for (let i = 0; details.visible && i < details.children.length; ++i) {
                if (details.children[i].objectName === "updateDetail")
                    lines.push(details.children[i].Accessible.name)
            }
            return lines
        }

        function shoot(name, view) {
            tryCompare(Navigation.stack, "busy", false)
            tryVerify(() => !Navigation.dialogShown)
            if (view !== undefined)
                compare(shownView(Navigation.stack.currentItem), view)
            waitForRendering(app)
            grabImage(window).save(E2E.screenshotPath(name))
        }

        // (a) The typical road, on real time: tap, confirm, preparing, working, complete.
        function test_a_tapConfirmAndFlash() {
            // A device that answers at a realistic pace, so the bar can be seen moving.
            E2E.setState("poll-timeout-ms", "15")
            startApp()
            tile()
            shoot("e2e-1-home")
            // The firmware's host answers once the preparing view has been pictured.
            E2E.holdFirmware(true)
            const screen = confirmUpdate()
            watchViews(screen)
            compare(shownView(screen), "preparingUpdate")
            shoot("e2e-2-preparing", "preparingUpdate")
            E2E.holdFirmware(false)
            tryVerify(() => shownView(screen) === "updateWorking", 10000)
            const label = () => findChild(screen, "percentLabel")
            tryVerify(() => shownView(screen) !== "updateWorking" || (label() && label().text !== "0%"), 20000)
            if (shownView(screen) === "updateWorking")
                shoot("e2e-3-working", "updateWorking")
            tryVerify(() => shownView(screen) === "updateComplete", 60000)
            shoot("e2e-4-complete", "updateComplete")
            compare(views, ["preparingUpdate", "updateWorking", "updateComplete"])
            // Below Home, the details fill in: what was written and read back at once, then
            // the Orvel seen back on its serial port. Found by their accessible names.
            const details = findChild(screen, "updateDetails")
            verify(details !== null)
            compare(details.Accessible.name, "Update details")
            const shown = () => detailLines(details)
            tryVerify(() => shown().length >= 2 && shown()[0].startsWith("Written: ") &&
                            shown()[1] === "Read back and compared", 5000, JSON.stringify(shown()))
            verify(/^Written: [0-9,]+ bytes \u00b7 SHA-256 [0-9a-f]{12}\u2026[0-9a-f]{4}$/.test(shown()[0]), shown()[0])
            tryVerify(() => shown().some(l => l.startsWith("Your Orvel restarted (serial VO-000001, /dev/ttyACM0) after ")),
                      10000, JSON.stringify(shown()))
            shoot("e2e-5-complete-details", "updateComplete")
            // The percentages rose through both of dfu-util's phases and ended at 100 %.
            const distinct = progress.filter((p, i) => i === 0 || p !== progress[i - 1])
            verify(distinct.length >= 4, JSON.stringify(distinct))
            compare(progress[progress.length - 1], 1)
            verify(E2E.flashHoldsFirmware())
            compare(E2E.state("mode"), "normal")
            const lines = E2E.consoleLines
            verify(lines.indexOf("Success!") >= 0)
            verify(lines.indexOf("Update util done!") >= 0)
            verify(lines.some(l => l.startsWith("stdout: Download")))
            // The serial touch reached the device in its order: 1200 baud first, then DTR off.
            const log = E2E.state("serial.log")
            const line = "bits=8 parity=none stopbits=1 rts=on cts=ignore"
            compare(log.trim().split("\n").map(l => l.replace(/due in \d+ ms$/, "due")), [
                "open /dev/ttyACM0 write",
                "get_config baud=9600 " + line + " dtr=on dsr=ignore xonxoff=disabled",
                "set_config baud=1200 " + line + " dtr=on dsr=ignore xonxoff=disabled",
                "set_config baud=1200 " + line + " dtr=off dsr=ignore xonxoff=disabled",
                "touch (DTR off at 1200 baud): port gone, bootloader due",
                "close",
            ])
            // Home: back to the list, which shows the device again after the rescan.
            mouseClick(findChild(screen, "home"))
            tryCompare(Navigation.stack, "depth", 1)
            tile()
        }

        // (c) The bootloader never shows up: the noDriver page; Try again once it does.
        function test_c_noBootloaderThenTryAgain() {
            E2E.setTimeScale(0.01)
            E2E.setState("fault", "no-bootloader")
            startApp()
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateErrorMessage", 30000)
            compare(findChild(screen, "errorTitle").text, "Failed to start update")
            verify(findChild(screen, "linkArea").visible)
            compare(E2E.consoleLines.filter(l => l === "waiting 5 more seconds for bootloader to appear...").length, 6)
            shoot("e2e-error-no-driver", "updateErrorMessage")
            E2E.removeState("fault")
            E2E.setTimeScale(1)
            mouseClick(findChild(screen, "tryAgain"))
            tryVerify(() => shownView(screen) === "updateComplete", 60000)
            verify(E2E.flashHoldsFirmware())
        }

        // (d) The firmware is missing on the host.
        function test_d_firmwareMissing() {
            E2E.setFirmwareStatus(404)
            startApp()
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateErrorMessage", 20000)
            compare(findChild(screen, "errorTitle").text, "Internet connection required")
            verify(!findChild(screen, "linkArea").visible)
            verify(E2E.consoleLines.indexOf("Download not successful") >= 0)
            compare(E2E.state("fault"), "")
            // Nothing is touched before the firmware is ready: the port was never opened.
            compare(E2E.state("serial.log").indexOf("open"), -1)
            verify(["", "normal"].indexOf(E2E.state("mode")) >= 0, E2E.state("mode"))
        }

        // (g) A broken or hostile host: nothing but whole Orvel firmware reaches the device.
        function test_g_onlyWholeFirmwareIsWritten_data() {
            const noSuffix = "Download rejected: the file does not end in a DFU suffix"
            return [
                { tag: "cut short, no Content-Length", kind: "cut-without-length", reason: noSuffix },
                { tag: "Content-Length shorter than the file", kind: "short-length", reason: noSuffix },
                { tag: "an HTML page served with 200", kind: "html", reason: noSuffix },
                { tag: "a file without DFU suffix", kind: "no-suffix", reason: noSuffix },
                { tag: "firmware for another device", kind: "other-device",
                  reason: "Download rejected: the firmware file is for another device (USB 1209:2201)" },
            ]
        }
        function test_g_onlyWholeFirmwareIsWritten(data) {
            verify(E2E.serveBadFirmware(data.kind))
            startApp()
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateErrorMessage", 20000)
            compare(findChild(screen, "errorTitle").text, "Internet connection required")
            const lines = E2E.consoleLines
            const verdict = lines.indexOf("Download not successful")
            verify(verdict > 0, lines.join("\n"))
            verify(lines[verdict - 1].startsWith(data.reason), lines[verdict - 1])
            verify(E2E.flashUntouched())
            verify(!lines.some(l => l.startsWith("stdout: ")), "the flashing tool ran")
            compare(E2E.state("serial.log").indexOf("open"), -1)
        }

        // (e) The device stops answering in the middle of the write; the next run succeeds.
        function test_e_deviceLostMidWrite() {
            E2E.setState("fault", "stall-after:16384")
            startApp()
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateErrorMessage", 60000)
            compare(findChild(screen, "errorTitle").text, "Failed to update")
            compare(Orvel.updateEngine.value.error.errorCode, 74)
            compare(Orvel.updateEngine.value.error.errorType, ErrorType.Update)
            verify(!E2E.flashHoldsFirmware())
            // The owner restarts the device; it comes back in its bootloader.
            E2E.removeState("fault")
            E2E.removeState("stalled")
            mouseClick(findChild(screen, "tryAgain"))
            tryVerify(() => shownView(screen) === "updateComplete", 60000)
            verify(E2E.flashHoldsFirmware())
        }

        // (g) The system refuses the bootloader to the user (no device rule): the real dfu-util
        // fails to open it, and the page says what to do.
        function test_g_bootloaderRefused() {
            E2E.setState("fault", "refuse-open")
            startApp()
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateErrorMessage", 60000)
            compare(findChild(screen, "errorTitle").text, "Permission needed")
            compare(Orvel.updateEngine.value.error.errorCode, 74)
            compare(Orvel.updateEngine.value.error.errorType, ErrorType.Permission)
            verify(E2E.consoleLines.some(l => l.startsWith("stderr: ") && l.indexOf("LIBUSB_ERROR_ACCESS") >= 0))
            shoot("e2e-error-permission", "updateErrorMessage")
            // The run's lines, the tool's included, are in the owner's private log.
            compare(E2E.runLogMode(), "600")
            verify(E2E.runLogText().indexOf("LIBUSB_ERROR_ACCESS") >= 0)
            compare(E2E.toolProcesses(), 0)
        }

        // (h) A device stuck in its manifestation keeps answering busy; dfu-util polls for ever,
        // silently, after the read-back matched. The hint and "Stop" show, with word that the
        // firmware is already written and checked; "Stop" ends on the completion view, the
        // Orvel not seen restarting.
        function test_h_stuckInManifestation() {
            E2E.setState("fault", "stuck-manifest")
            // The product waits 30 s; the device writes far faster than this between lines.
            E2E.setSilenceLimit(1500)
            startApp()
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateWorking", 10000)
            let notice = null
            tryVerify(() => (notice = findChild(screen, "silentToolNotice")) !== null && notice.visible, 60000)
            compare(findChild(notice, "silentToolHint").text, "The device has not answered for a while.")
            compare(findChild(screen, "percentLabel").text, "100%")
            verify(E2E.toolProcesses() > 0)
            shoot("e2e-working-silent", "updateWorking")
            const written = findChild(notice, "alreadyWritten")
            verify(written.visible)
            compare(written.text, "The firmware is already written and checked.")
            mouseClick(findChild(notice, "stopTool"))
            tryVerify(() => shownView(screen) === "updateComplete", 20000)
            compare(Orvel.updateEngine.value.error.errorCode, 0)
            const details = findChild(screen, "updateDetails")
            const notBack = ["Not seen restarting yet. If your Orvel does not start, unplug it and plug it in again.",
                             "the new firmware did not start: the Orvel is still in its bootloader"]
            tryVerify(() => detailLines(details).some(l => notBack.indexOf(l) >= 0), 30000,
                      JSON.stringify(detailLines(details)))
            verify(detailLines(details).indexOf("Read back and compared") >= 0)
            tryVerify(() => E2E.toolProcesses() === 0, 10000)
            verify(E2E.consoleLines.indexOf("Stop pressed: ending the flashing tool") >= 0)
        }

        // A firmware file chosen while no Orvel is plugged in waits for it: the ready line;
        // "Clear" lets it go; another one chosen, the Orvel plugged in, Refresh and a tap: the
        // device gets that file, not the download.
        function test_i_aChosenFileWaitsForItsOrvel() {
            E2E.setState("mode", "absent")
            startApp()
            tryVerify(() => test.scans > 0, 10000)
            verify(findChild(app, "noDevices") !== null)
            const drop = findChild(app, "firmwareFileDrop")
            const line = findChild(app, "firmwareReady")
            const ready = name => "Firmware file ready: " + name + ". Connect your Orvel and press Refresh to install it."
            drop.take(E2E.writeFirmwareFile("first.dfu", 1))
            tryVerify(() => line.visible)
            compare(findChild(line, "firmwareReadyText").text, ready("first.dfu"))
            mouseClick(findChild(line, "clearFirmwareFile"))
            verify(!line.visible)
            compare(FirmwareFile.chosenFile(), "")

            const chosen = E2E.writeFirmwareFile("maker-fix.dfu", 2)
            drop.take(chosen)
            tryVerify(() => line.visible)
            compare(findChild(line, "firmwareReadyText").text, ready("maker-fix.dfu"))
            verify(findChild(app, "noDevices") !== null)
            E2E.setState("mode", "normal")
            mouseClick(findChild(app, "refresh"))
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateComplete", 60000)
            verify(E2E.flashHolds(chosen))
            verify(!E2E.flashHoldsFirmware())
            const path = chosen.toString().replace("file://", "")
            compare(E2E.consoleLines.filter(l => l.startsWith("Firmware file: ")), ["Firmware file: \"" + path + "\""])
            verify(E2E.consoleLines.indexOf("Update util done!") >= 0)
            // Written: let go.
            compare(FirmwareFile.chosenFile(), "")
        }

        // The comparison catches a bad flash: a dropped block passes dfu-util, not the check.
        // (f) The device drops a block while it reports it written: the read-back finds it, the
        // device stays in its bootloader, and Try again writes it right.
        function test_f_droppedBlockIsCaught() {
            E2E.setState("fault", "drop-block-once:3")
            startApp()
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateErrorMessage", 60000)
            compare(findChild(screen, "errorTitle").text, "The update did not write correctly")
            verify(findChild(screen, "tryAgain").visible)
            verify(!E2E.flashHoldsFirmware())
            compare(E2E.state("mode"), "bootloader")
            mouseClick(findChild(screen, "tryAgain"))
            tryVerify(() => shownView(screen) === "updateComplete", 60000)
            verify(E2E.flashHoldsFirmware())
            verify(!findChild(screen, "writeUnverified").visible)
        }

        // (j) "Try again" finds the Orvel where it is now. Left in its bootloader by a write that
        // did not read back right: written again where it was, and a second board in its
        // bootloader elsewhere is never touched.
        function test_j_tryAgainWritesOnlyWhereTheOrvelWas() {
            E2E.addDevice("other", "foreign")
            E2E.setState("fault", "drop-block-once:3")
            startApp()
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateErrorMessage", 60000)
            compare(findChild(screen, "errorTitle").text, "The update did not write correctly")
            compare(E2E.state("mode"), "bootloader")
            mouseClick(findChild(screen, "tryAgain"))
            tryVerify(() => shownView(screen) === "updateComplete", 60000)
            verify(E2E.flashHoldsFirmware())
            compare(E2E.state("other/mode"), "")
            verify(E2E.state("other/usb.log").indexOf("download") < 0, E2E.state("other/usb.log"))
            verify(E2E.state("other/usb.log").indexOf("erase") < 0, E2E.state("other/usb.log"))
        }

        // Left in its bootloader, then plugged into another USB port: the prompt asks first, and
        // its "Yes, update!" writes it at its new place.
        function test_j_tryAgainAfterTheBootloaderMoved() {
            E2E.setState("fault", "drop-block-once:3")
            startApp()
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateErrorMessage", 60000)
            compare(E2E.state("mode"), "bootloader")
            E2E.setState("replug", "3-2")
            let prompt = null
            screen.questionOpened.connect(d => prompt = d)
            mouseClick(findChild(screen, "tryAgain"))
            tryVerify(() => prompt !== null && prompt.opened, 10000)
            compare(prompt.titleText, "Orvel bootloader detected.")
            verify(!Orvel.updateEngine.running)
            mouseClick(findChild(prompt, "promptUpdate"))
            tryVerify(() => shownView(screen) === "updateComplete", 60000)
            verify(E2E.flashHoldsFirmware())
            compare(E2E.state("usb-path"), "3-2")
            verify(E2E.state("usb.log").indexOf("replugged at 3-2") >= 0)
        }

        // In normal mode, plugged into another USB port after a run that failed before the
        // touch: the port is found again by its serial number, touched, and its bootloader
        // written at the new path.
        function test_j_tryAgainAfterTheOrvelMoved() {
            E2E.setFirmwareStatus(404)
            startApp()
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateErrorMessage", 20000)
            compare(findChild(screen, "errorTitle").text, "Internet connection required")
            E2E.serveFirmware()
            E2E.setState("replug", "3-2")
            // The page stack takes no clicks while the page is still coming in.
            tryCompare(Navigation.stack, "busy", false)
            waitForRendering(screen)
            mouseClick(findChild(screen, "tryAgain"))
            tryVerify(() => shownView(screen) === "updateComplete", 60000)
            verify(E2E.flashHoldsFirmware())
            compare(E2E.state("usb-path"), "3-2")
            compare(E2E.state("mode"), "normal")
        }

        // Two Orvels give its serial number, neither under its old name: nothing is touched.
        function test_j_tryAgainWithTwoMatches() {
            E2E.setFirmwareStatus(404)
            startApp()
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateErrorMessage", 20000)
            E2E.serveFirmware()
            E2E.setState("port-name", "/dev/ttyACM2")
            E2E.setState("replug", "3-2")
            E2E.addDevice("twin", "orvel")
            E2E.setState("twin/serial", "VO-000001")
            let question = null
            screen.questionOpened.connect(d => question = d)
            tryCompare(Navigation.stack, "busy", false)
            waitForRendering(screen)
            mouseClick(findChild(screen, "tryAgain"))
            tryVerify(() => question !== null && question.opened, 10000)
            compare(question.titleText, "More than one Orvel is connected.")
            verify(!Orvel.updateEngine.running)
            compare(E2E.state("serial.log").indexOf("touch"), -1)
            compare(E2E.state("twin/serial.log"), "")
            verify(E2E.flashUntouched())
            mouseClick(findChild(question, "severalOrvelsOk"))
            tryCompare(Navigation.stack, "depth", 1)
        }

        // (f) Read-out protection: written, not verified, and the completion view says so.
        function test_f_readProtectedDevice() {
            E2E.setState("fault", "read-protect")
            startApp()
            const screen = confirmUpdate()
            tryVerify(() => shownView(screen) === "updateComplete", 60000)
            verify(E2E.flashHoldsFirmware())
            verify(findChild(screen, "writeUnverified").visible)
            verify(E2E.consoleLines.indexOf(
                "Written; this Orvel does not allow reading back, so the write was not verified") >= 0)
        }
    }
}
