// Every duration and easing of the views' motion, in one place (Material 3 motion tokens).
pragma Singleton
import QtQuick

QtObject {
    // Small changes: state layers, scroll bar thumbs.
    readonly property int stateChange: 150
    // Page push and pop: a fade-through, the old page out first, the new one in over the rest.
    readonly property int page: 300
    readonly property int pageOut: 90
    // Dialogs: scale-and-fade in (they go at once when closed).
    readonly property int dialogIn: 200
    // A ripple spreading from the press point.
    readonly property int ripple: 300
    // How far a page or dialog grows while it comes in.
    readonly property real pageFromScale: 0.92
    readonly property real dialogFromScale: 0.8
    // Emphasized decelerate (entering) and accelerate (leaving) curves.
    readonly property var decelerate: [0.05, 0.7, 0.1, 1.0, 1.0, 1.0]
    readonly property var accelerate: [0.3, 0.0, 0.8, 0.15, 1.0, 1.0]
}
