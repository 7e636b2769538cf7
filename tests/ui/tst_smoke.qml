import QtQuick
import QtTest
import Orvel
import OrvelTest

TestCase {
    id: test
    name: "Smoke"
    width: 1000
    height: 800
    when: windowShown

    Component { id: deviceScreen; DeviceScreen { anchors.fill: parent } }

    function test_deviceScreenLoads() {
        const screen = createTemporaryObject(deviceScreen, test)
        verify(screen !== null)
    }
}
