// The window's page stack, reachable from any view or dialog.
pragma Singleton
import QtQuick
import QtQuick.Templates as T

QtObject {
    // Set by App when it is built.
    property T.StackView stack: null
    // The update screen by its file: a page made from a component that a closing dialog
    // owned would lose its bindings when the dialog goes, and loading it only when it is
    // first opened keeps it out of start-up.
    readonly property url updateScreen: Qt.resolvedUrl("screens/UpdateScreen.qml")

    function push(component) {
        return stack.push(component)
    }
    function pushUpdateScreen() {
        return stack.push(updateScreen)
    }
    // Closes the top page.
    function pop() {
        if (stack.depth > 1)
            stack.pop()
    }
}
