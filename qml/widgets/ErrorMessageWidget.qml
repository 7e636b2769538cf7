// One ErrorMessage: title, description, the remedy steps in an inverted box and, when the
// message has a link, a card that opens it in the system browser.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Orvel
import Orvel.Core

Column {
    id: widget
    property var message

    width: 600
    spacing: 0

    // The title takes the keyboard focus when the error page shows, so a screen reader reads it.
    property alias titleItem: title

    StyledText {
        id: title
        objectName: "errorTitle"
        width: parent.width
        role: Theme.titleMedium
        Accessible.role: Accessible.Heading
        text: widget.message ? widget.message.title : ""
        horizontalAlignment: Text.AlignHCenter
    }
    Item { width: 1; height: 30 }
    StyledText {
        objectName: "errorDescription"
        width: parent.width
        role: Theme.bodyLarge
        text: widget.message ? widget.message.description : ""
        horizontalAlignment: Text.AlignHCenter
    }
    Item { width: 1; height: 16 }

    Rectangle {
        objectName: "stepsBox"
        width: parent.width
        height: steps.implicitHeight + 40
        radius: 20
        color: Theme.onBackground

        Column {
            id: steps
            x: 20
            y: 20
            width: parent.width - 40

            Icon {
                objectName: "stepsIcon"
                name: "info"
                size: 50
                color: Theme.error
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Repeater {
                model: widget.message ? widget.message.steps : []
                StyledText {
                    required property string modelData
                    objectName: "step"
                    width: steps.width
                    role: Theme.bodyLarge
                    color: Theme.background
                    text: modelData
                    horizontalAlignment: Text.AlignHCenter
                }
            }
            Flickable {
                id: linkArea
                objectName: "linkArea"
                visible: widget.message !== undefined && widget.message.link !== undefined
                         && widget.message.link !== null
                width: 400
                height: visible ? 120 : 0
                anchors.horizontalCenter: parent.horizontalCenter
                contentHeight: Math.max(height, linkCard.height + 40)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                // The wheel is routed by wheelRouter below: this area while it can still move,
                // then the page around it.
                interactive: false
                T.ScrollBar.vertical: ScrollBar { Accessible.name: Texts.linkScroll }

                MouseArea {
                    id: wheelRouter
                    parent: linkArea
                    anchors.fill: parent
                    z: 1
                    acceptedButtons: Qt.NoButton
                    onWheel: (wheel) => {
                        const delta = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y / 120 * 48
                        const bottom = Math.max(0, linkArea.contentHeight - linkArea.height)
                        const y = Math.max(0, Math.min(bottom, linkArea.contentY - delta))
                        wheel.accepted = y !== linkArea.contentY
                        linkArea.contentY = y
                    }
                }

                Card {
                    id: linkCard
                    objectName: "linkCard"
                    x: 50
                    y: Math.max(20, (linkArea.height - height) / 2)
                    width: linkArea.width - 100
                    onClicked: Actions.openLink(widget.message.link)
                    contentItem: StyledText {
                        id: linkText
                        role: Theme.bodyLarge
                        color: Theme.primary
                        // Lines break after "/", "." and "-" rather than inside a word.
                        text: linkArea.visible ? Actions.breakableLink(widget.message.link) : ""
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        // The card itself is the link, named by this text.
                        Accessible.ignored: true
                    }
                    Accessible.role: Accessible.Link
                    Accessible.name: linkArea.visible ? widget.message.link : ""
                }
            }
        }
    }
}
