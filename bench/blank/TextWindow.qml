// The blank window with the least a page has: one rounded box and one line of text. The floor of
// the first frame seen from outside (bench/run), and what bench/startup_profile measures to show
// what the first shaded pixels and the first text cost on this machine.
import QtQuick

Window {
    width: 1100
    height: 820
    visible: true
    title: "Blank with text"
    color: "black"

    Rectangle {
        x: 100; y: 100; width: 400; height: 120
        radius: 12
        color: "#eee0d5"
        Text {
            anchors.centerIn: parent
            text: "Orvel firmware update utility"
            font.family: "Roboto"
            font.pixelSize: 22
        }
    }
}
