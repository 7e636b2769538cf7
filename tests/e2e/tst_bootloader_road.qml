// End to end, the second road: the device already sits in its bootloader; "Refresh" finds
// it and the prompt's "Yes, update!" writes the firmware without the serial touch.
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
        name: "BootloaderRoad"
        when: windowShown

        Component { id: appComponent; App { anchors.fill: parent } }

        function test_b_refreshPromptAndFlash() {
            verify(E2E.ready, E2E.failure)
            E2E.setState("mode", "bootloader")
            const app = createTemporaryObject(appComponent, window)
            tryCompare(Navigation.stack, "depth", 1)
            // The first scan finds no serial port: the no-devices message.
            tryVerify(() => E2E.consoleLines.filter(l => l === "[]").length >= 2)
            verify(findChild(app, "noDevices") !== null)
            const refresh = findChild(app, "refreshButton")
            let prompt = null
            refresh.promptOpened.connect(d => prompt = d)
            mouseClick(findChild(refresh, "refresh"))
            tryVerify(() => prompt !== null && prompt.opened, 5000)
            waitForRendering(app)
            grabImage(window).save(E2E.screenshotPath("e2e-bootloader-prompt"))
            mouseClick(findChild(prompt, "promptUpdate"))
            compare(Navigation.stack.depth, 2)
            const screen = Navigation.stack.currentItem
            tryVerify(() => findChild(screen, "statusView").item.objectName === "updateComplete", 60000)
            verify(E2E.flashHoldsFirmware())
            verify(E2E.consoleLines.indexOf("Starting update from boot loader mode!") >= 0)
            // No serial port was opened on this road.
            compare(E2E.state("serial.log"), "")
        }
    }
}
