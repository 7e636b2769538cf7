// Every page at the window sizes people run it at: each action is on screen or reachable by a
// scroll bar that shows, by the wheel and by Tab, and no text that carries meaning is cut,
// elided or pushed off the window. With ORVEL_SCREENSHOTS set, each case is also a picture.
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
        name: "Layout"
        when: windowShown

        Component { id: appComponent; App { anchors.fill: parent } }

        readonly property var first: orvelPort("/dev/ttyACM0", "VO-000001")
        readonly property var second: orvelPort("/dev/ttyACM1", "VO-000002")
        readonly property string shortNotes: "Orvel 2.4\n- faster start"
        // Far more than a dialog shows, with lines wider than it.
        readonly property string longNotes: {
            const lines = []
            for (let i = 1; i <= 80; ++i)
                lines.push("Orvel 2." + i + ": steadier menus, a clearer battery gauge and fixes for the clock after a long sleep")
            return lines.join("\n")
        }

        readonly property var sizes: [[720, 560], [1280, 720], [1920, 1080]]
        readonly property var pages: [
            { page: "home-two-devices", actions: ["installFromFile", "refresh", "deviceTile0", "deviceTile1", "releaseNotesButton"] },
            { page: "home-no-devices", actions: ["installFromFile", "refresh", "releaseNotesButton"] },
            { page: "home-firmware-ready", file: true, actions: ["installFromFile", "refresh", "clearFirmwareFile", "releaseNotesButton"] },
            { page: "confirmation", dialog: "updateConfirmation", actions: ["confirmCancel", "confirmUpdate"] },
            { page: "bootloader-prompt", dialog: "bootloaderPrompt", actions: ["promptCancel", "promptUpdate"] },
            { page: "several-bootloaders-prompt", dialog: "bootloaderPrompt", bootloaders: 2, actions: ["promptCancel"] },
            { page: "release-notes-short", dialog: "releaseNotesDialog", notes: "short", actions: ["releaseNotesOk"] },
            { page: "release-notes-long", dialog: "releaseNotesDialog", notes: "long", actions: ["releaseNotesOk"] },
            { page: "update-preparing", status: [0, ErrorType.Unknown, 0, Stage.Preparing], actions: ["releaseNotesButton"] },
            { page: "update-working", status: [0, ErrorType.Unknown, 0.37, Stage.Working], actions: ["releaseNotesButton"] },
            { page: "update-complete", status: [0, ErrorType.Unknown, 1, Stage.Complete], actions: ["home", "releaseNotesButton"] },
            { page: "error-update", status: [74, ErrorType.Update, 0, Stage.Complete], actions: ["tryAgain", "goBack", "releaseNotesButton"] },
            { page: "error-no-driver", status: [1, ErrorType.NoDriver, -1, null], actions: ["linkCard", "tryAgain", "goBack", "releaseNotesButton"] },
            { page: "error-no-internet", status: [1, ErrorType.NoInternet, -1, null], actions: ["tryAgain", "goBack", "releaseNotesButton"] },
            { page: "error-unknown", status: [0, ErrorType.Unknown, 0, null], actions: ["tryAgain", "goBack", "releaseNotesButton"] },
        ]

        property var dialog: null

        function init() {
            TestBackend.reset()
        }

        function cleanup() {
            if (dialog) {
                const closing = dialog
                try { closing.close() } catch (gone) {}
                tryVerify(() => { try { return !closing.visible } catch (gone) { return true } })
                dialog = null
            }
            wait(0)
        }

        // --- Geometry -------------------------------------------------------------------

        function rectIn(item, target) {
            return item.mapToItem(target, 0, 0, item.width, item.height)
        }

        function inside(r, bounds) {
            return r.x >= bounds.x - 0.5 && r.y >= bounds.y - 0.5
                && r.x + r.width <= bounds.x + bounds.width + 0.5
                && r.y + r.height <= bounds.y + bounds.height + 0.5
        }

        function ancestors(item) {
            const found = []
            for (let p = item.parent; p; p = p.parent)
                found.push(p)
            return found
        }

        function flickables(item) {
            return ancestors(item).filter(a => Scrolling.scrolls(a))
        }

        // Shown whole: inside the window and inside every area that clips it.
        function shownWhole(item) {
            const r = rectIn(item, window)
            if (!inside(r, Qt.rect(0, 0, window.width, window.height)))
                return false
            return ancestors(item).every(a => !a.clip || inside(r, rectIn(a, window)))
        }

        // The vertical scroll bar of a scrolling area, when it has one.
        function scrollBar(area) {
            for (let i = 0; i < area.children.length; ++i) {
                const child = area.children[i]
                if (child.policy !== undefined && child.size !== undefined && child.orientation === Qt.Vertical)
                    return child
            }
            return null
        }

        function barShows(area) {
            const bar = scrollBar(area)
            return bar !== null && bar.visible && bar.opacity > 0 && bar.width >= 8
                && bar.contentItem.visible && bar.contentItem.height > 0
                && bar.contentItem.children[0].width >= 4 && bar.contentItem.children[0].opacity > 0.5
        }

        // --- What a case checks ---------------------------------------------------------

        // Shown as far as it can be: whole, or, when it is taller than the scrolling area that
        // holds it (the driver link in its fixed area), in view inside that area, which is shown
        // whole and shows its scroll bar; the rest of the item is one scroll of that area away.
        function shownAsFarAsItCan(item) {
            if (shownWhole(item))
                return true
            const area = flickables(item)[0]
            if (area === undefined || item.height <= area.height)
                return false
            const r = rectIn(item, area)
            return shownWhole(area) && barShows(area) && r.y < area.height && r.y + r.height > 0
        }

        // On screen, or behind a visible scroll bar and brought into view by the wheel.
        function verifyReachable(item, what) {
            if (shownAsFarAsItCan(item))
                return
            const areas = flickables(item)
            verify(areas.length > 0, what + " is cut off and nothing scrolls to it")
            for (const area of areas) {
                const viewport = rectIn(area, window)
                if (!inside(rectIn(item, window), viewport))
                    verify(barShows(area), what + " is out of view and its area shows no scroll bar")
            }
            // Scrolled the way a user does: the wheel over the area, until the item shows.
            const area = areas[0]
            for (let i = 0; i < 60 && !shownAsFarAsItCan(item); ++i) {
                mouseWheel(area, area.width / 2, area.height / 2, 0, -120)
                wait(20)
            }
            verify(shownAsFarAsItCan(item), what + " stays out of view after scrolling down")
        }

        function texts(root) {
            const found = []
            const walk = (item) => {
                if (!item.visible || item.opacity === 0)
                    return
                if (item.truncated !== undefined && item.elide !== undefined && item.text !== "")
                    found.push(item)
                for (let i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(root)
            return found
        }

        // Not elided, not wider than its box, across no edge of the window or of a fixed area
        // around it, and inside what a scrolling area around it can show.
        function verifyWhole(text) {
            const what = "\"" + text.text + "\""
            verify(!text.truncated, what + " is elided")
            verify(text.contentWidth <= text.width + 1, what + " is wider than its box")
            const r = rectIn(text, window)
            verify(r.x >= -0.5 && r.x + r.width <= window.width + 0.5, what + " crosses the window's side")
            for (const a of ancestors(text)) {
                if (Scrolling.scrolls(a)) {
                    const c = rectIn(text, a.contentItem)
                    verify(c.y >= a.originY - 0.5 && c.y + c.height <= a.originY + Math.max(a.contentHeight, a.height) + 0.5,
                           what + " lies beyond where its area scrolls")
                    verify(c.x >= -0.5 && c.x + c.width <= Math.max(a.contentWidth, a.width) + 0.5,
                           what + " is cut by the side of its area")
                } else if (a.clip) {
                    verify(inside(r, rectIn(a, window)), what + " is cut by " + (a.objectName || "a fixed area"))
                }
            }
        }

        // Tab from the start reaches every action and each one shows when it has the focus.
        function verifyTabReaches(actions, inDialog) {
            // A dialog keeps the focus it took when it opened; a page starts from the window.
            if (!inDialog)
                window.forceActiveFocus()
            const reached = {}
            for (let i = 0; i < 3 * actions.length + 4; ++i) {
                keyClick(Qt.Key_Tab)
                const focused = window.Window.activeFocusItem
                if (!focused || actions.indexOf(focused.objectName) < 0)
                    continue
                reached[focused.objectName] = true
                verify(shownAsFarAsItCan(focused), focused.objectName + " has the focus but is out of view")
            }
            for (const name of actions)
                verify(reached[name], name + " is never reached by Tab")
        }

        // --- Bringing up each page ------------------------------------------------------

        function openDialog(name) {
            let found = null
            tryVerify(() => (found = findChild(T.Overlay.overlay, name)) !== null && found.opened)
            dialog = found
            return found
        }

        function show(data) {
            if (data.page === "home-two-devices" || data.page === "confirmation")
                TestBackend.setPorts(data.page === "confirmation" ? [first] : [first, second])
            if (data.notes !== undefined)
                verify(TestBackend.serveReleaseNotes(200, data.notes === "long" ? longNotes : shortNotes, "text/plain"))
            const app = createTemporaryObject(appComponent, window)
            tryCompare(Navigation.stack, "depth", 1)
            // The first scan has ended: its build is the second line.
            tryVerify(() => TestBackend.consoleLines.length >= 2)
            if (data.page === "home-two-devices")
                tryVerify(() => findChild(app, "deviceTile1") !== null)
            // A file with a long name chosen while no Orvel is there.
            if (data.file)
                compare(FirmwareFile.choose(TestBackend.writeFirmwareFile("Orvel-firmware-2.4.1-with-the-clock-fix.dfu", "orvel")), FirmwareFile.Accepted)
            if (data.page === "confirmation") {
                tryVerify(() => findChild(app, "deviceTile0") !== null)
                mouseClick(findChild(app, "deviceTile0"))
            }
            if (data.bootloaders !== undefined) {
                // The prompt tells what the last scan found on USB.
                TestBackend.setPorts([])
                TestBackend.setUsbListings([Array(data.bootloaders).fill("0483:df11")])
                const probes = TestBackend.usbProbes()
                Orvel.deviceList.startFindOrvelDevices()
                tryVerify(() => TestBackend.usbProbes() > probes)
            }
            if (data.dialog === "bootloaderPrompt")
                findChild(app, "refreshButton")._openPrompt()
            if (data.notes !== undefined) {
                verify(TestBackend.fetchReleaseNotes())
                findChild(app, "footer")._openReleaseNotes()
            }
            if (data.status !== undefined) {
                TestBackend.setStatus(data.status[0], data.status[1], data.status[2], data.status[3])
                Navigation.pushUpdateScreen()
                tryCompare(Navigation.stack, "depth", 2)
            }
            tryCompare(Navigation.stack, "busy", false)
            const root = data.dialog !== undefined ? openDialog(data.dialog) : Navigation.stack.currentItem
            if (data.notes !== undefined)
                tryCompare(findChild(root, "releaseNotesText"), "text", data.notes === "long" ? longNotes : shortNotes)
            waitForRendering(window)
            return root
        }

        function scaleTag() {
            return "@" + window.Screen.devicePixelRatio + "x"
        }

        // The wheel over the driver link moves the link area while it can still move, then
        // the page around it; never both at once.
        function test_wheelMovesTheInnermostAreaFirst() {
            window.width = 720
            window.height = 560
            const page = show({ page: "error-no-driver", status: [1, ErrorType.NoDriver, -1, null] })
            const link = findChild(page, "linkArea")
            let scroller = null
            for (const a of flickables(link)) {
                if (a !== link && scroller === null)
                    scroller = a
            }
            verify(scroller !== null)
            verify(link.contentHeight > link.height, "the address fits: nothing to route")
            verify(barShows(link))
            verify(scroller.contentHeight > scroller.height)
            // The page scrolled just far enough to show the whole link area, with room left to
            // scroll further down.
            const linkBox = rectIn(link, scroller.contentItem)
            scroller.contentY = Math.max(0, linkBox.y + linkBox.height + 10 - scroller.height)
            const pageAt = scroller.contentY
            verify(pageAt < scroller.contentHeight - scroller.height)
            verify(shownWhole(link))
            const linkEnd = link.contentHeight - link.height
            const x = link.width / 2
            const y = link.height / 2
            for (let i = 0; i < 40 && link.contentY < linkEnd; ++i) {
                mouseWheel(link, x, y, 0, -120)
                compare(scroller.contentY, pageAt)
            }
            compare(link.contentY, linkEnd)
            mouseWheel(link, x, y, 0, -120)
            tryVerify(() => scroller.contentY > pageAt)
            compare(link.contentY, linkEnd)
            // And back up: the page does not move while the link area can.
            scroller.cancelFlick()
            const pageNow = scroller.contentY
            mouseWheel(link, x, y, 0, 120)
            verify(link.contentY < linkEnd)
            compare(scroller.contentY, pageNow)
        }

        // A page that fades in and out is the same page throughout: the preparing view is built
        // once for the push, and the pop builds nothing.
        function test_transitionsBuildNothingMore() {
            show({ page: "home-no-devices" })
            TestBackend.clearConsole()
            Navigation.pushUpdateScreen()
            verify(Navigation.stack.busy)
            tryCompare(Navigation.stack, "busy", false)
            compare(TestBackend.consoleLines, ["Finished rendering prep screen"])
            Navigation.pop()
            verify(Navigation.stack.busy)
            tryCompare(Navigation.stack, "busy", false)
            compare(Navigation.stack.depth, 1)
            compare(TestBackend.consoleLines, ["Finished rendering prep screen"])
        }

        // The action buttons keep their black background in every state; feedback is a white
        // layer over it: 8 % on hover, 10 % with the keyboard focus and while pressed.
        function test_actionButtonStates_data() {
            return [
                { tag: "rest", state: "rest", layer: 0 },
                { tag: "hover", state: "hover", layer: 0.08 },
                { tag: "focus", state: "focus", layer: 0.10 },
                { tag: "pressed", state: "pressed", layer: 0.10 },
            ]
        }

        function test_actionButtonStates(data) {
            const page = show({ page: "error-update", status: [74, ErrorType.Update, 0, Stage.Complete] })
            const button = findChild(page, "goBack")
            const layer = button.background.children[0].children[0]
            mouseMove(window, 1, 1)
            if (data.state === "hover")
                mouseMove(button, button.width / 2, button.height / 2)
            if (data.state === "focus") {
                window.forceActiveFocus()
                for (let i = 0; i < 10 && window.Window.activeFocusItem !== button; ++i)
                    keyClick(Qt.Key_Tab)
                compare(window.Window.activeFocusItem, button)
            }
            if (data.state === "pressed")
                mousePress(button, button.width / 2, button.height / 2)
            tryCompare(layer, "opacity", data.layer)
            compare(String(layer.color), "#ffffff")
            compare(String(button.background.color), "#000000")
            // Let go away from the button: no click.
            if (data.state === "pressed")
                mouseRelease(window, 1, 1)
        }

        // "Install from file…" stands just before "Refresh", as high and level with it; the
        // ready line stands under the menu, above the list, as wide as the menu's column.
        function verifyHomeActions(screen, ready) {
            const install = findChild(screen, "installFromFile")
            const refresh = findChild(screen, "refresh")
            const a = rectIn(install, window)
            const b = rectIn(refresh, window)
            fuzzyCompare(a.height, b.height, 0.5)
            fuzzyCompare(a.y, b.y, 0.5)
            verify(a.x + a.width < b.x, "\"Install from file…\" is not before \"Refresh\"")
            compare(install.iconName, "insert_drive_file")
            compare(install.text, "Install from file…")
            const line = findChild(screen, "firmwareReady")
            compare(line.visible, ready)
            if (!ready)
                return
            const menu = rectIn(findChild(screen, "menuBox"), window)
            const list = rectIn(findChild(screen, "deviceList"), window)
            const r = rectIn(line, window)
            verify(r.y >= menu.y + menu.height, "the ready line overlaps the menu")
            verify(r.y + r.height <= list.y, "the ready line overlaps the list")
            verify(shownWhole(findChild(line, "clearFirmwareFile")))
            compare(findChild(line, "firmwareReadyText").text,
                    "Firmware file ready: Orvel-firmware-2.4.1-with-the-clock-fix.dfu. Connect your Orvel and press Refresh to install it.")
        }

        function test_page_data() {
            const rows = []
            for (const size of sizes) {
                for (const page of pages) {
                    rows.push(Object.assign({ tag: page.page + "-" + size[0] + "x" + size[1],
                                              width: size[0], height: size[1] }, page))
                }
            }
            return rows
        }

        function test_page(data) {
            window.width = data.width
            window.height = data.height
            const root = show(data)

            if (TestBackend.screenshotsWanted)
                grabImage(window).save(TestBackend.screenshotPath("pages/" + data.tag + scaleTag()))

            // A dialog's own item holds its background, content and buttons.
            const shown = data.dialog !== undefined ? root.contentItem.parent : root
            for (const text of texts(shown))
                verifyWhole(text)
            // The footer's notice, the one safety sentence, is there in full on every page, and
            // so is the logo, 200 wide.
            if (data.dialog === undefined) {
                const logo = findChild(shown, "logo")
                compare(logo.status, Image.Ready)
                verify(logo.paintedWidth > 199 && logo.paintedHeight > 40, "the logo is not drawn")
                verify(shownWhole(logo) || flickables(logo).some(barShows))
                const notice = texts(shown).filter(t => t.text === "Made by Brindle Ltd. Keep your Orvel plugged in while it updates.")
                compare(notice.length, 1)
            }
            if (data.page.startsWith("home"))
                verifyHomeActions(root, data.file === true)
            for (const name of data.actions) {
                const action = findChild(root, name)
                verify(action !== null, name + " is missing")
                verifyReachable(action, name)
            }
            verifyTabReaches(data.actions, data.dialog !== undefined)
        }
    }
}
