// Text in one of the theme's text roles. Labels are shown exactly as written, never re-cased.
import QtQuick
import Orvel.Core

Text {
    property var role: Theme.bodyMedium

    font: role.font
    color: role.color
    lineHeightMode: Text.FixedHeight
    lineHeight: role.lineHeight
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
}
