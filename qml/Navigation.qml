// The window's page stack, reachable from any view or dialog.
pragma Singleton
import QtQuick
import QtQuick.Templates as T

QtObject {
    // Set by App when it is built.
    property T.StackView stack: null
    // The update screen's component, owned by App: a page made from a component that a
    // closing dialog owned would lose its bindings when the dialog goes.
    property Component updateScreen: null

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
