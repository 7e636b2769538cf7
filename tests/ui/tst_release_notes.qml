// The footer's "Release Notes": a fetch through the real HTTP client from a local HTTPS host,
// and the dialog that shows the holder's text and follows it while open.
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

    TestCase {
        id: test
        name: "ReleaseNotes"
        when: windowShown

        Component { id: appComponent; App { anchors.fill: parent } }

        property var app
        property var dialogs: []

        function init() {
            TestBackend.reset()
            app = createTemporaryObject(appComponent, window)
            tryCompare(Navigation.stack, "depth", 1)
        }

        function cleanup() {
            for (const dialog of dialogs) {
                try { dialog.close() } catch (gone) {}
            }
            // A closing dialog fades out; until it has gone, its dimmed area takes the input.
            tryVerify(() => dialogs.every(d => { try { return !d.visible } catch (gone) { return true } }))
            dialogs = []
            wait(0)
        }

        // `seen` is called with the dialog as soon as the press has made it, before it has
        // grown in and before anything else ran.
        function openNotes(page, seen) {
            mouseClick(findChild(page, "releaseNotesButton"))
            let dialog = findChild(T.Overlay.overlay, "releaseNotesDialog")
            if (seen)
                seen(dialog)
            tryVerify(() => (dialog = findChild(T.Overlay.overlay, "releaseNotesDialog")) !== null && dialog.opened)
            dialogs.push(dialog)
            return dialog
        }

        function test_opensAtOnceThenFollowsTheFetch() {
            verify(TestBackend.serveReleaseNotes(200, "Orvel 2.4\n- faster start\n\n", "text/plain; charset=utf-8"))
            // Opened before the fetch answered: the holder's text so far.
            const dialog = openNotes(app, d => compare(findChild(d, "releaseNotesText").text,
                                                       "Unable to get newest firmware version..."))
            compare(dialog.titleText, "Release Notes")
            // Then the fetched text, trimmed, in place.
            tryCompare(findChild(dialog, "releaseNotesText"), "text", "Orvel 2.4\n- faster start")
            verify(dialog.opened)
            waitForRendering(app)
            grabImage(window).save(TestBackend.screenshotPath("release-notes"))
            mouseClick(findChild(dialog, "releaseNotesOk"))
            tryVerify(() => dialog.opened !== true)
        }

        function test_errorStatusKeepsTheText() {
            verify(TestBackend.serveReleaseNotes(200, "first notes", "text/plain"))
            const first = openNotes(app)
            tryCompare(findChild(first, "releaseNotesText"), "text", "first notes")
            first.close()
            // It fades out; until it has gone, its dimmed area takes the input.
            tryVerify(() => { try { return !first.visible } catch (gone) { return true } })
            verify(TestBackend.serveReleaseNotes(404, "missing", "text/plain"))
            const second = openNotes(app)
            verify(!TestBackend.fetchReleaseNotes())
            compare(findChild(second, "releaseNotesText").text, "first notes")
        }

        function test_failedFetchReachesOnlyTheConsole() {
            TestBackend.stopReleaseNotesHost()
            const dialog = openNotes(app)
            tryVerify(() => TestBackend.consoleLines.some(l => l.startsWith("Unhandled error: ")), 10000)
            compare(findChild(dialog, "releaseNotesText").text, "Unable to get newest firmware version...")
            verify(dialog.opened)
        }

        function test_longTextScrollsInsideTheDialog() {
            let notes = ""
            for (let i = 1; i <= 200; ++i)
                notes += "Line " + i + " of the release notes\n"
            verify(TestBackend.serveReleaseNotes(200, notes, "text/plain; charset=utf-8"))
            const dialog = openNotes(app)
            tryVerify(() => findChild(dialog, "releaseNotesText").text.startsWith("Line 1 "))
            waitForRendering(app)
            verify(dialog.height <= window.height)
            const ok = findChild(dialog, "releaseNotesOk")
            verify(ok.mapToItem(window, 0, ok.height).y <= window.height)
        }

        function test_sameFooterOnTheUpdateScreen() {
            verify(TestBackend.serveReleaseNotes(200, "from the update screen", "text/plain"))
            const screen = Navigation.pushUpdateScreen()
            // The page stack takes no clicks while a page is still coming in.
            tryCompare(Navigation.stack, "busy", false)
            const dialog = openNotes(screen)
            tryCompare(findChild(dialog, "releaseNotesText"), "text", "from the update screen")
        }
    }
}
