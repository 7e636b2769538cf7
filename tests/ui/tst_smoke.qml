// The window's first look: the home screen with its title, and the device list showing the
// Orvel that is plugged in.
import QtQuick
import QtTest
import Orvel
import OrvelTest

Item {
    id: window
    width: 1000
    height: 800

    UiTestCase {
        id: test
        name: "Smoke"
        when: windowShown

        Component { id: appComponent; App { anchors.fill: parent } }

        function init() {
            TestBackend.reset()
        }

        function test_opensOnTheHomeScreen() {
            TestBackend.setPorts([orvelPort("/dev/ttyACM0", "VO-000001")])
            const app = createTemporaryObject(appComponent, window)
            verify(app !== null)
            tryCompare(Navigation.stack, "depth", 1)
            compare(Navigation.stack.currentItem.objectName, "deviceScreen")

            // The menu's first line is the title.
            const menu = findChild(app, "menu")
            verify(menu !== null)
            compare(menu.children[0].text, "Orvel firmware update utility")

            const list = findChild(app, "deviceList")
            verify(list !== null)
            // The first scan has found the Orvel: its tile, not the no-devices message.
            tryVerify(() => findChild(list, "deviceTile0") !== null)
            tryVerify(() => findChild(list, "noDevices") === null)
            compare(findChild(findChild(list, "deviceTile0"), "tileTitle").text, "Orvel by Brindle Ltd")
        }
    }
}
