// The root view: the page stack whose home page carries the home screen for the whole run.
import QtQuick
import Orvel
import QtQuick.Templates as T

Item {
    id: app

    T.StackView {
        id: stack
        anchors.fill: parent
        initialItem: DeviceScreen {}
        Component.onCompleted: Navigation.stack = stack
        Component.onDestruction: Navigation.releaseAll()

        // Material 3 fade-through, the same both ways: the old page fades out quickly, then the
        // new one fades in while it grows to full size. Pages are only moved, never rebuilt.
        pushEnter: Transition {
            SequentialAnimation {
                PropertyAction { property: "opacity"; value: 0 }
                PauseAnimation { duration: Motion.pageOut }
                ParallelAnimation {
                    NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Motion.page - Motion.pageOut
                                      easing.type: Easing.Bezier; easing.bezierCurve: Motion.decelerate }
                    NumberAnimation { property: "scale"; from: Motion.pageFromScale; to: 1; duration: Motion.page - Motion.pageOut
                                      easing.type: Easing.Bezier; easing.bezierCurve: Motion.decelerate }
                }
            }
        }
        pushExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Motion.pageOut
                              easing.type: Easing.Bezier; easing.bezierCurve: Motion.accelerate }
        }
        popEnter: pushEnter
        popExit: pushExit
    }
}
