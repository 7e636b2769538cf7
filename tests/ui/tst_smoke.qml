import QtQuick
import QtTest
import Orvel
import OrvelTest

Item {
    id: window
    width: 1000
    height: 800

    TestCase {
        id: test
        name: "Smoke"
        when: windowShown

        Component { id: deviceScreen; DeviceScreen { anchors.fill: parent } }

        function test_deviceScreenLoads() {
            const screen = createTemporaryObject(deviceScreen, window)
            verify(screen !== null)
        }
    }
}
