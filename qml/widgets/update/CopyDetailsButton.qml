// "Copy details" on an error page: the run's console lines, from "Yes, update!" to the
// failure, go to the clipboard for the owner to share.
import QtQuick
import Orvel
import Orvel.Core

TextButton {
    objectName: "copyDetails"
    text: Texts.copyDetails
    onClicked: Actions.copyDetails()
}
