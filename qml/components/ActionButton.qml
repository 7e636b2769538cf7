// The update views' button form: icon 26 in the default foreground colour, label in titleMedium
// at 26 in white, on the theme's dark primary colour in every state, under a white state layer.
import QtQuick
import Orvel.Core

ElevatedButton {
    iconSize: 26
    labelColor: "white"
    labelFont: Qt.font({ family: Theme.titleMedium.font.family, pixelSize: 26,
                         weight: Theme.titleMedium.font.weight,
                         letterSpacing: Theme.titleMedium.font.letterSpacing })
    backgroundColor: Theme.primaryDark
}
