// A Material icon drawn from the Material Icons font by its ligature name (e.g. "refresh").
import QtQuick

Text {
    property string name
    property int size: 24

    text: name
    font.family: "Material Icons"
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    Accessible.ignored: true
}
