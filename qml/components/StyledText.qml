// Text in one of the theme's text roles. Labels are shown exactly as written, never re-cased.
import QtQuick
import Orvel.Core

Text {
    property var role: Theme.bodyMedium

    // Bound field by field, so that a use can still change one of them (e.g. the weight).
    font.family: role.font.family
    font.pixelSize: role.font.pixelSize
    font.weight: role.font.weight
    font.letterSpacing: role.font.letterSpacing
    color: role.color
    lineHeightMode: Text.FixedHeight
    lineHeight: role.lineHeight
    textFormat: Text.PlainText
    wrapMode: Text.Wrap

    // A screen reader reads the text as it stands on screen; what is not shown is not read.
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: !visible
}
