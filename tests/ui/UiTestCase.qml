// The TestCase of the UI tests, with what several of them share: the Orvel's port for the
// fakes, and the texts an error page shows as its steps.
import QtQuick
import QtTest
import OrvelTest

TestCase {
    // The Orvel's serial port as TestBackend.setPorts takes it: "Orvel" by "Brindle Ltd" at this
    // name, with this serial number (left out: the device gives none).
    function orvelPort(name, serial) {
        return TestBackend.orvelPort(name, serial)
    }

    // The steps of an error page (or of the no-devices message), in the order shown.
    function stepTexts(item) {
        const texts = []
        const column = findChild(item, "stepsIcon").parent
        for (let i = 0; i < column.children.length; ++i)
            if (column.children[i].objectName === "step")
                texts.push(column.children[i].text)
        return texts
    }
}
