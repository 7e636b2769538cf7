// The home screen: the first scan, the device tiles, the confirmation dialog they open, the
// menu's fit-to-width box and the layout's edges.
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
        name: "HomeScreen"
        when: windowShown

        Component { id: appComponent; App { anchors.fill: parent } }

        readonly property var first: orvelPort("/dev/ttyACM0", "VO-000001")
        readonly property var second: orvelPort("/dev/ttyACM1", "VO-000002")
        readonly property var plain: ({ name: "/dev/ttyS0" })

        function init() {
            TestBackend.reset()
            window.width = 1100
            window.height = 820
        }

        property var dialogs: []

        function cleanup() {
            // Dialogs live in the window's overlay, above the pages: close what a test left open.
            for (const dialog of dialogs) {
                // A dialog closed by the test is already gone.
                try { dialog.close() } catch (gone) {}
            }
            // A closing dialog fades out; until it has gone, its dimmed area takes the input.
            tryVerify(() => dialogs.every(d => { try { return !d.visible } catch (gone) { return true } }))
            dialogs = []
            wait(0)
        }

        function startApp() {
            const app = createTemporaryObject(appComponent, window)
            tryCompare(Navigation.stack, "depth", 1)
            return app
        }

        function tiles(app) {
            const list = findChild(app, "deviceList")
            const found = []
            for (let i = 0; i < list.count; ++i) {
                const tile = findChild(list, "deviceTile" + i)
                if (tile)
                    found.push(tile)
            }
            return found
        }

        function openDialog(name) {
            const overlay = T.Overlay.overlay
            let dialog = null
            tryVerify(() => {
                dialog = findChild(overlay, name)
                return dialog !== null && dialog.opened
            })
            dialogs.push(dialog)
            return dialog
        }

        function test_firstFrameShowsNoDevicesThenTheTiles() {
            TestBackend.setPorts([first])
            const app = startApp()
            // Built before the first scan: the holder's list is still empty.
            verify(findChild(app, "noDevices") !== null)
            compare(TestBackend.consoleLines[0], "[]")
            tryCompare(TestBackend.consoleLines, "length", 2)
            compare(TestBackend.consoleLines[1], "[SerialPort(/dev/ttyACM0)]")
            tryVerify(() => tiles(app).length === 1)
            verify(findChild(app, "noDevices") === null)
            const title = findChild(tiles(app)[0], "tileTitle")
            compare(title.text, "Orvel by Brindle Ltd")
            compare(title.font.pixelSize, 24)
            compare(String(title.color), "#ffffff")
            compare(tiles(app)[0].background.border.width, 2)
            compare(String(tiles(app)[0].background.border.color), String(Theme.primary))
        }

        function test_scanWithNothingKeepsTheMessage() {
            const app = startApp()
            tryCompare(TestBackend.consoleLines, "length", 2)
            compare(TestBackend.consoleLines, ["[]", "[]"])
            verify(findChild(app, "noDevices") !== null)
            compare(findChild(app, "errorTitle").text, "No devices found!")
        }

        function test_twoOrvelsTwoTilesEachOpeningItsOwnDialog() {
            TestBackend.setPorts([plain, first, second])
            const app = startApp()
            tryVerify(() => tiles(app).length === 2)
            const found = tiles(app)
            compare(found[0].port.serialNumber, "VO-000001")
            compare(found[1].port.serialNumber, "VO-000002")

            mouseClick(found[1])
            const dialog = openDialog("updateConfirmation")
            compare(dialog.titleText, "Are you sure that you want to update this device?")
            compare(findChild(dialog, "nameLine").text, "Name: Orvel")
            compare(findChild(dialog, "manufacturerLine").text, "Manufacturer: Brindle Ltd")
            compare(findChild(dialog, "serialLine").text, "Serial Number: VO-000002")
            waitForRendering(app)
            grabImage(window).save(TestBackend.screenshotPath("confirmation-dialog"))
        }

        // The title is the same for every Orvel; the second line tells them apart, on screen
        // and to a screen reader.
        function test_tilesToldApartByPortAndSerial_data() {
            return [
                { tag: "two Orvels", ports: [first, second],
                  details: ["/dev/ttyACM0 · VO-000001", "/dev/ttyACM1 · VO-000002"] },
                { tag: "no serial number", ports: [orvelPort("/dev/ttyACM3")],
                  details: ["/dev/ttyACM3"] },
                { tag: "an empty serial number", ports: [orvelPort("/dev/ttyACM4", "")],
                  details: ["/dev/ttyACM4"] },
            ]
        }

        function test_tilesToldApartByPortAndSerial(data) {
            TestBackend.setPorts(data.ports)
            const app = startApp()
            tryVerify(() => tiles(app).length === data.ports.length)
            const found = tiles(app)
            for (let i = 0; i < found.length; ++i) {
                const detail = findChild(found[i], "tileDetail")
                compare(findChild(found[i], "tileTitle").text, "Orvel by Brindle Ltd")
                compare(detail.text, data.details[i])
                compare(detail.font.pixelSize, Theme.bodyMedium.font.pixelSize)
                verify(detail.visible && detail.height > 0)
                // Under the title, inside the tile.
                verify(detail.mapToItem(found[i], 0, 0).y >= findChild(found[i], "tileTitle").mapToItem(found[i], 0, 0).y + 20)
                verify(detail.mapToItem(found[i], 0, detail.height).y <= found[i].height)
                compare(found[i].Accessible.name, "Orvel by Brindle Ltd, " + data.details[i])
            }
        }

        // A dialog that has been closed takes no more input: a tap at once on what lay under it
        // (here the tile it was opened from) reaches it. A dialog fading out kept the taps for
        // itself, and a home screen built in that time lost its first tap.
        function test_aTapJustAfterADialogClosedIsNotLost_data() {
            return [
                { tag: "No, cancel.", button: "confirmCancel" },
                { tag: "dimmed area", button: "" },
            ]
        }

        function test_aTapJustAfterADialogClosedIsNotLost(data) {
            TestBackend.setPorts([first])
            const app = startApp()
            tryVerify(() => tiles(app).length === 1)
            mouseClick(tiles(app)[0])
            const dialog = openDialog("updateConfirmation")
            const tile = tiles(app)[0]
            // The tile lies under the dialog.
            const centre = tile.mapToItem(null, tile.width / 2, tile.height / 2)
            const box = dialog.contentItem.parent
            verify(box.contains(box.mapFromItem(null, centre.x, centre.y)))
            if (data.button !== "")
                mouseClick(findChild(dialog, data.button))
            else
                mouseClick(window, 5, 5)
            // No wait in between: the next tap follows at once.
            mouseClick(tile)
            let next = null
            tryVerify(() => (next = findChild(T.Overlay.overlay, "updateConfirmation")) !== null && next !== dialog && next.opened, 2000)
            dialogs.push(next)
        }

        function test_missingSerialShowsNull() {
            TestBackend.setPorts([orvelPort("/dev/ttyACM3")])
            const app = startApp()
            tryVerify(() => tiles(app).length === 1)
            mouseClick(tiles(app)[0])
            const dialog = openDialog("updateConfirmation")
            compare(findChild(dialog, "serialLine").text, "Serial Number: null")
        }

        function test_cancelAndScrim_data() {
            return [
                { tag: "No, cancel.", how: "cancel", lines: ["Cancel update"] },
                { tag: "dimmed area", how: "scrim", lines: [] },
            ]
        }

        function test_cancelAndScrim(data) {
            TestBackend.setPorts([first])
            const app = startApp()
            tryVerify(() => tiles(app).length === 1)
            mouseClick(tiles(app)[0])
            const dialog = openDialog("updateConfirmation")
            TestBackend.clearConsole()
            if (data.how === "cancel")
                mouseClick(findChild(dialog, "confirmCancel"))
            else
                mouseClick(window, 5, 5)
            tryVerify(() => dialog.opened !== true)
            compare(TestBackend.consoleLines, data.lines)
            compare(Navigation.stack.depth, 1)
            compare(Orvel.selectedPort.value, undefined)
            compare(Orvel.updateEngine.value.stage, Stage.Preparing)
            compare(TestBackend.serialCalls, [])
        }

        function test_yesUpdateSelectsPushesAndStarts() {
            TestBackend.setPorts([first, second])
            TestBackend.setUsbListings([[]])
            const app = startApp()
            tryVerify(() => tiles(app).length === 2)
            mouseClick(tiles(app)[1])
            const dialog = openDialog("updateConfirmation")
            const yes = findChild(dialog, "confirmUpdate")
            compare(yes.text, "Yes, update!")
            mouseClick(yes)
            // Closed at once (it fades out on its own after that).
            compare(dialog.opened, false)
            // All in one go: the update screen is there with the run already started.
            compare(Navigation.stack.depth, 2)
            compare(Navigation.stack.currentItem.objectName, "updateScreen")
            compare(Orvel.selectedPort.value.serialNumber, "VO-000002")
            // Once the firmware is ready, the chosen Orvel is switched over; no bootloader
            // shows, and the selection stays.
            tryVerify(() => TestBackend.serialCalls[0] === "open /dev/ttyACM1")
            tryVerify(() => Orvel.updateEngine.value.error.errorType === ErrorType.NoDriver)
            compare(Orvel.selectedPort.value.serialNumber, "VO-000002")
            // The pushed screen follows the run after the dialog that opened it has gone.
            tryCompare(findChild(Navigation.stack.currentItem, "statusView").item, "objectName", "updateErrorMessage")
        }

        function test_menuShrinksButNeverGrows() {
            const app = startApp()
            const menu = findChild(app, "menu")
            const natural = menu.implicitWidth
            verify(natural > 600)
            window.width = natural / 2 + 16
            waitForRendering(app)
            fuzzyCompare(menu.scale, (natural / 2) / natural, 0.01)
            fuzzyCompare(menu.width * menu.scale, window.width - 16, 1)
            // The refresh control is scaled with the text.
            const refresh = findChild(app, "refresh")
            verify(refresh.mapToItem(window, refresh.width, 0).x <= window.width)
            window.width = natural + 400
            waitForRendering(app)
            compare(menu.scale, 1)
            const left = menu.mapToItem(window, 0, 0).x
            fuzzyCompare(left, (window.width - natural) / 2, 1)
        }

        function test_listTakesTheHeightBetweenMenuAndFooter() {
            const app = startApp()
            const list = findChild(app, "deviceList")
            const footer = findChild(app, "footer")
            const menuBox = findChild(app, "menuBox")
            waitForRendering(app)
            const before = list.height
            window.height = 1000
            waitForRendering(app)
            compare(list.height, before + 180)
            compare(footer.mapToItem(window, 0, footer.height).y, window.height - 8)
            compare(menuBox.mapToItem(window, 0, 0).y, 8)
            compare(list.mapToItem(window, 0, 0).y, 8 + menuBox.height + 12)
        }

        function test_lowWindowScrollsTheMessage() {
            window.height = 420
            const app = startApp()
            const list = findChild(app, "deviceList")
            waitForRendering(app)
            verify(list.contentHeight > list.height)
            list.contentY = list.contentHeight - list.height
            waitForRendering(app)
            verify(list.contentY > 0)
        }

        function test_homeScreenshots_data() {
            return [
                { tag: "home-no-devices", ports: [] },
                { tag: "home-two-devices", ports: [first, second] },
            ]
        }

        function test_homeScreenshots(data) {
            TestBackend.setPorts(data.ports)
            const app = startApp()
            tryVerify(() => tiles(app).length === data.ports.length)
            waitForRendering(app)
            const image = grabImage(window)
            image.save(TestBackend.screenshotPath(data.tag))
            compare(String(image.pixel(window.width - 2, 300)), "#000000")
        }
    }
}
