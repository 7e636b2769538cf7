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
    property Component _updateScreen: null
    // Update screens made here, each destroyed here once closed.
    property var _owned: []
    // A modal dialog is showing (from the moment it starts to open until it has closed): pages
    // leave the keyboard focus to it meanwhile, and may take it back once it is gone.
    readonly property bool dialogShown: _dialogs.length > 0
    property var _dialogs: []

    function dialogShowing(dialog) {
        if (_dialogs.indexOf(dialog) < 0)
            _dialogs = _dialogs.concat([dialog])
    }
    function dialogGone(dialog) {
        if (_dialogs.indexOf(dialog) >= 0)
            _dialogs = _dialogs.filter(d => d !== dialog)
    }

    // The dialogs by file (relative to this module), each loaded when it is first opened, then
    // kept: a component declared in a view would be loaded with the view, at start-up.
    property var _dialogComponents: ({})
    function dialogComponent(file) {
        let component = _dialogComponents[file]
        if (!component) {
            component = Qt.createComponent(Qt.resolvedUrl(file))
            if (component.status === Component.Error)
                console.warn(component.errorString())
            _dialogComponents[file] = component
        }
        return component
    }

    function push(component) {
        return stack.push(component)
    }
    // Made here rather than by the stack: Qt 6.4's StackView keeps a page that it made and
    // popped alive until the stack itself goes (and QML may not destroy it), so every closed
    // update screen would go on watching the holders.
    function pushUpdateScreen() {
        if (!_updateScreen)
            _updateScreen = Qt.createComponent(updateScreen)
        // No parent: the stack only shows it, and _owned keeps it from the garbage collector.
        const page = _updateScreen.createObject(null)
        _owned.push(page)
        return stack.push(page)
    }
    // Closes the top page; an update screen is destroyed once its exit transition is over.
    function pop() {
        if (stack.depth <= 1)
            return
        const page = stack.pop()
        const index = _owned.indexOf(page)
        if (index < 0)
            return
        _owned.splice(index, 1)
        if (!stack.busy) {
            page.destroy()
            return
        }
        const release = () => {
            if (stack.busy)
                return
            stack.busyChanged.disconnect(release)
            page.destroy()
        }
        stack.busyChanged.connect(release)
    }
    // The stack is going: so do the update screens still on it, after it, as the stack takes
    // down the pages it made.
    function releaseAll() {
        _owned.forEach(page => page.destroy())
        _owned = []
    }
}
