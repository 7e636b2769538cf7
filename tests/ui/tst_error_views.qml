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
