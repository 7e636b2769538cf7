// An empty window of the utility's size and background.
import QtQuick

Window {
    width: 1100
    height: 820
    visible: true
    title: "Blank"
    color: "black"
}
