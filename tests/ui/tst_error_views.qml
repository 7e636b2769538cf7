// The error page: the message's layout, the link card, "Try again" and "Go back".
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
        name: "ErrorViews"
        when: windowShown

        Component { id: appComponent; App { anchors.fill: parent } }
        Component { id: updateScreen; UpdateScreen {} }
        Component { id: widget; ErrorMessageWidget {} }

        readonly property var orvel: orvelPort("/dev/ttyACM0", "VO-1")

        function init() {
            TestBackend.reset()
            createTemporaryObject(appComponent, window)
            tryCompare(Navigation.stack, "depth", 1)
        }

        function openErrorPage(code, type) {
            TestBackend.setStatus(code, type, -1, null)
            const screen = Navigation.push(updateScreen)
            tryCompare(Navigation.stack, "depth", 2)
            // The page stack takes no clicks while a page is still coming in.
            tryCompare(Navigation.stack, "busy", false)
            waitForRendering(screen)
            compare(findChild(screen, "statusView").item.objectName, "updateErrorMessage")
            return screen
        }

        function test_noDriverMessageWithItsLink() {
            const screen = openErrorPage(1, ErrorType.NoDriver)
            compare(findChild(screen, "errorTitle").text, "Failed to start update")
            compare(findChild(screen, "errorDescription").text,
                    "You may need to install the boot loader driver to install this update")
            compare(stepTexts(screen), [
                "To fix this, click the following link to download the package.",
                "1) Unzip the folder",
                "2.1) Windows 10 and newer: double click OrvelDriver-Setup-2.exe",
                "3) Reboot your computer",
                "Return here when you're done!"])
            const area = findChild(screen, "linkArea")
            verify(area.visible)
            compare(area.width, 400)
            compare(area.height, 120)
            compare(findChild(screen, "stepsBox").radius, 20)
        }

        function test_messagesWithoutLink_data() {
            return [
                { tag: "update", code: 74, type: ErrorType.Update, title: "Failed to update",
                  description: "An error occured while attempting to update your Orvel.",
                  steps: ["If this issue persists, try rebooting your Orvel by holding down the middle button for 10 seconds."] },
                { tag: "noInternet", code: 1, type: ErrorType.NoInternet, title: "Internet connection required",
                  description: "An internet connection is required to carry out this update.",
                  steps: ["Please ensure that you have a stable internet connection and try again..."] },
            ]
        }

        function test_messagesWithoutLink(data) {
            const screen = openErrorPage(data.code, data.type)
            compare(findChild(screen, "errorTitle").text, data.title)
            compare(findChild(screen, "errorDescription").text, data.description)
            compare(stepTexts(screen), data.steps)
            verify(!findChild(screen, "linkArea").visible)
        }

        function test_emptyStepsShowTheIconAlone() {
            const item = createTemporaryObject(widget, window,
                { message: { title: "T", description: "D", steps: [], link: null } })
            waitForRendering(item)
            compare(stepTexts(item), [])
            const box = findChild(item, "stepsBox")
            const icon = findChild(item, "stepsIcon")
            compare(icon.size, 50)
            compare(box.height, icon.height + 40)
            compare(item.width, 600)
        }

        function test_linkCardPrintsAndOpens() {
            const screen = openErrorPage(1, ErrorType.NoDriver)
            TestBackend.clearConsole()
            const card = findChild(screen, "linkCard")
            mouseClick(card)
            const link = "https://www." + TestBackend.webHost + "/files/drivers/OrvelDriverPackage.zip"
            compare(TestBackend.consoleLines, ["Sending to " + link])
            tryCompare(TestBackend, "openedUrls", [link])
        }

        function test_tryAgain_data() {
            return [
                // The rescan finds the bootloader: the run starts without the port.
                { tag: "bootloader", ports: [], usb: [["0483:df11"]], serialUsed: false },
                // The rescan finds the port: the run starts with the given port and touches it.
                { tag: "port found", ports: [orvel], usb: [[]], serialUsed: true },
                // The rescan finds nothing: the run starts with the given port, finds it gone and
                // no bootloader at its USB port, and ends at once, nothing downloaded or touched.
                { tag: "nothing found", ports: [], usb: [[]], serialUsed: false, unplugged: true },
            ]
        }

        function test_tryAgain(data) {
            // The port the user had confirmed, held by the selected-device holder.
            TestBackend.setPorts([orvel])
            Orvel.deviceList.startFindOrvelDevices()
            tryVerify(() => Orvel.deviceList.value.length === 1)
            Orvel.selectedPort.select(Orvel.deviceList.value[0])
            const screen = openErrorPage(1, ErrorType.NoDriver)

            TestBackend.setPorts(data.ports)
            TestBackend.setUsbListings(data.usb)
            mouseClick(findChild(screen, "tryAgain"))
            if (data.unplugged) {
                // The rescan comes first: the old page stays until the new run has ended.
                tryVerify(() => Orvel.updateEngine.value.error.errorType === ErrorType.Unplugged)
                verify(!Orvel.updateEngine.running)
                const page = findChild(screen, "statusView").item
                compare(page.objectName, "updateErrorMessage")
                tryCompare(findChild(page, "errorTitle"), "text", "Your Orvel is no longer connected")
                compare(TestBackend.downloads(), 0)
                compare(TestBackend.serialCalls, [])
                compare(Navigation.stack.depth, 2)
                return
            }
            // The page gives way to the preparing view at once.
            compare(findChild(screen, "statusView").item.objectName, "preparingUpdate")
            // The new run ends: written from the bootloader, or no bootloader after the touch.
            tryVerify(() => !Orvel.updateEngine.running && TestBackend.downloads() === 1)
            compare(TestBackend.serialCalls.indexOf("open /dev/ttyACM0") >= 0, data.serialUsed)
            compare(Navigation.stack.depth, 2)
        }

        // The run before ended before the touch (no firmware), pinned to where its port was.
        function failedRunAt(port) {
            TestBackend.setPorts([port])
            Orvel.deviceList.startFindOrvelDevices()
            tryVerify(() => Orvel.deviceList.value.length === 1)
            Orvel.selectedPort.select(Orvel.deviceList.value[0])
            TestBackend.setDownload("failed")
            Navigation.pushUpdateScreen()
            tryCompare(Navigation.stack, "busy", false)
            const screen = Navigation.stack.currentItem
            Orvel.updateEngine.startUpdateOrvelDevice(Orvel.selectedPort.value)
            tryVerify(() => !Orvel.updateEngine.running &&
                            findChild(screen, "statusView").item.objectName === "updateErrorMessage")
            TestBackend.setDownload("complete")
            // The tool says where it writes: the write's arguments as a line of its own.
            TestBackend.setTool("echo \"args: $*\"\nprintf 'Download\\t[====] 100%%\\n'\nexit 0")
            TestBackend.clearConsole()
            return screen
        }
        function at(port, path) {
            return Object.assign(port, { path: path })
        }
        function writes() {
            return TestBackend.consoleLines.filter(l => l.startsWith("stdout: args: "))
                .map(l => l.replace(/.* -p (\S+) .*/, "$1"))
        }
        function serialOpens() {
            return TestBackend.serialCalls.filter(c => c.startsWith("open "))
        }

        // The Orvel unplugged and plugged in again elsewhere between the runs: "Try again" finds
        // it by its serial number (or, without one, by its name and USB strings), touches it
        // where it is now and writes at its new USB port path; never a port that only took its
        // old name.
        function test_tryAgainFindsTheOrvelWhereItIsNow_data() {
            return [
                { tag: "moved to another port",
                  ports: [at(orvelPort("/dev/ttyACM1", "VO-1"), "3-2")], usb: ["0483:df11@3-2"],
                  opens: ["open /dev/ttyACM1"], writes: ["3-2"] },
                { tag: "another Orvel took its old name",
                  ports: [at(orvelPort("/dev/ttyACM0", "VO-2"), "1-1"), at(orvelPort("/dev/ttyACM1", "VO-1"), "3-2")],
                  usb: ["0483:df11@3-2"], opens: ["open /dev/ttyACM1"], writes: ["3-2"] },
                { tag: "two give its serial number, one still under its name",
                  ports: [at(orvelPort("/dev/ttyACM1", "VO-1"), "3-2"), at(orvelPort("/dev/ttyACM0", "VO-1"), "1-1")],
                  usb: ["0483:df11@1-1"], opens: ["open /dev/ttyACM0"], writes: ["1-1"] },
                { tag: "no serial number, alone under a new name", serial: null,
                  ports: [at(orvelPort("/dev/ttyACM1", null), "3-2")], usb: ["0483:df11@3-2"],
                  opens: ["open /dev/ttyACM1"], writes: ["3-2"] },
            ]
        }
        function test_tryAgainFindsTheOrvelWhereItIsNow(data) {
            const serial = data.serial === undefined ? "VO-1" : data.serial
            const screen = failedRunAt(at(orvelPort("/dev/ttyACM0", serial), "1-1"))
            TestBackend.setPorts(data.ports)
            TestBackend.setUsbListings([[], data.usb])
            mouseClick(findChild(screen, "tryAgain"))
            tryVerify(() => findChild(screen, "statusView").item.objectName === "updateComplete", 5000,
                      TestBackend.consoleLines.join("\n"))
            compare(serialOpens(), data.opens)
            compare(writes(), data.writes)
            // The page's next "Try again" starts from the port as it is now.
            compare(Orvel.selectedPort.value.description, data.opens[0].replace("open ", "SerialPort(") + ")")
        }

        // More than one Orvel could be it, none under its old name: the owner is told, nothing is
        // touched, and closing the question goes home, where the list shows them.
        function test_tryAgainWithSeveralCandidatesTouchesNothing() {
            const screen = failedRunAt(at(orvelPort("/dev/ttyACM0", "VO-1"), "1-1"))
            TestBackend.setPorts([at(orvelPort("/dev/ttyACM1", "VO-1"), "3-2"),
                                  at(orvelPort("/dev/ttyACM2", "VO-1"), "3-3")])
            let question = null
            screen.questionOpened.connect(d => question = d)
            mouseClick(findChild(screen, "tryAgain"))
            tryVerify(() => question !== null && question.opened, 5000)
            compare(question.objectName, "severalOrvels")
            compare(question.titleText, "More than one Orvel is connected.")
            compare(findChild(question, "severalOrvelsText").text,
                    "Nothing tells which of them was being updated, so none is. Unplug the others, or choose yours from the list.")
            compare(serialOpens(), [])
            compare(TestBackend.downloads(), 1)
            verify(!Orvel.updateEngine.running)
            mouseClick(findChild(question, "severalOrvelsOk"))
            tryCompare(Navigation.stack, "depth", 1)
            tryVerify(() => findChild(Navigation.stack.currentItem, "deviceTile1") !== null)
            compare(serialOpens(), [])
        }

        // The rescan finds bootloaders only: the one where the run before left the Orvel is
        // written at once; one elsewhere only with the owner's yes in the bootloader prompt;
        // with several elsewhere the prompt says so and offers no update.
        function test_tryAgainWithTheOrvelInItsBootloader_data() {
            return [
                { tag: "where it was, another board elsewhere", usb: ["0483:df11@2-5", "0483:df11@1-1"],
                  prompt: "", writes: ["1-1"] },
                { tag: "only elsewhere, yes", usb: ["0483:df11@3-2"], prompt: "Orvel bootloader detected.",
                  answer: "promptUpdate", writes: ["3-2"] },
                { tag: "only elsewhere, cancel", usb: ["0483:df11@3-2"], prompt: "Orvel bootloader detected.",
                  answer: "promptCancel", writes: [] },
                { tag: "several elsewhere", usb: ["0483:df11@3-2", "0483:df11@3-3"],
                  prompt: "More than one board is in its bootloader.", answer: "promptCancel", writes: [] },
            ]
        }
        function test_tryAgainWithTheOrvelInItsBootloader(data) {
            const screen = failedRunAt(at(orvelPort("/dev/ttyACM0", "VO-1"), "1-1"))
            TestBackend.setPorts([])
            TestBackend.setUsbListings([data.usb])
            let question = null
            screen.questionOpened.connect(d => question = d)
            mouseClick(findChild(screen, "tryAgain"))
            if (data.prompt !== "") {
                tryVerify(() => question !== null && question.opened, 5000)
                compare(question.titleText, data.prompt)
                compare(findChild(question, "promptUpdate").visible, data.usb.length === 1)
                verify(!Orvel.updateEngine.running)
                mouseClick(findChild(question, data.answer))
            }
            if (data.writes.length > 0) {
                tryVerify(() => findChild(screen, "statusView").item.objectName === "updateComplete", 5000,
                          TestBackend.consoleLines.join("\n"))
                compare(Navigation.stack.depth, 2)
            } else {
                tryCompare(Navigation.stack, "depth", 1)
                compare(Orvel.updateEngine.value.error.errorCode, 0)
            }
            verify(question === null || data.prompt !== "")
            compare(writes(), data.writes)
            compare(serialOpens(), [])
        }

        // A rescan that fails ends on the generic error page, which offers "Try again" again.
        function test_tryAgainWhoseRescanFails() {
            const screen = failedRunAt(at(orvelPort("/dev/ttyACM0", "VO-1"), "1-1"))
            TestBackend.setListErrno(5)
            mouseClick(findChild(screen, "tryAgain"))
            tryVerify(() => findChild(screen, "statusView").item.objectName === "updateErrorMessage", 5000)
            compare(Orvel.updateEngine.value.error.errorType, ErrorType.Unknown)
            compare(findChild(screen, "errorTitle").text, Actions.messageFor(Orvel.updateEngine.value).title)
            verify(findChild(screen, "tryAgain").visible)
            verify(TestBackend.consoleLines.some(l => l.startsWith("Update stopped: ")), TestBackend.consoleLines.join("\n"))
            // Once the ports list again, it goes on.
            TestBackend.setListErrno(0)
            TestBackend.setUsbListings([["0483:df11@1-1"]])
            mouseClick(findChild(screen, "tryAgain"))
            tryVerify(() => findChild(screen, "statusView").item.objectName === "updateComplete", 5000)
        }

        function test_goBackResetsAndCloses() {
            openErrorPage(74, ErrorType.Update)
            mouseClick(findChild(Navigation.stack.currentItem, "goBack"))
            tryCompare(Navigation.stack, "depth", 1)
            compare(Orvel.updateEngine.value.error.errorCode, 0)
            compare(Orvel.updateEngine.value.stage, Stage.Preparing)
            // A new update screen starts from the preparing view, not the old error.
            const screen = Navigation.push(updateScreen)
            compare(findChild(screen, "statusView").item.objectName, "preparingUpdate")
        }

        function test_actionButtonForm() {
            const screen = openErrorPage(74, ErrorType.Update)
            const tryAgain = findChild(screen, "tryAgain")
            compare(tryAgain.text, "Try again")
            compare(tryAgain.iconName, "refresh")
            compare(tryAgain.iconSize, 26)
            compare(tryAgain.labelFont.pixelSize, 26)
            compare(String(tryAgain.labelColor), "#ffffff")
            compare(String(tryAgain.background.color), "#000000")
            compare(findChild(screen, "goBack").iconName, "backspace")
            verify(findChild(screen, "tryAgain").x < findChild(screen, "goBack").x)
        }
    }
}
