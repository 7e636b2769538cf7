// The window's page stack, reachable from any view or dialog.
pragma Singleton
import QtQuick

QtObject {
    // Set by App when it is built.
    property Item stack: null

    function push(component) {
        return stack.push(component)
    }
    // Closes the top page.
    function pop() {
        if (stack.depth > 1)
            stack.pop()
    }
}
