// Keeps what has the keyboard focus on screen: Tab can move into a part of a page that is
// scrolled out of view, and Qt Quick does not scroll to it by itself.
pragma Singleton
import QtQuick

QtObject {
    // Room left between the revealed item and the edge of its area.
    readonly property real margin: 12

    // A Flickable (or ListView) by what it offers: `instanceof` does not reach QML types here.
    function scrolls(item) {
        return typeof item.flick === "function" && item.contentItem !== undefined
    }

    // Scrolls each Flickable around `item`, innermost first, just enough to show it.
    function reveal(item) {
        for (let area = item ? item.parent : null; area; area = area.parent) {
            if (!scrolls(area))
                continue
            const r = item.mapToItem(area.contentItem, 0, 0, item.width, item.height)
            const top = area.originY
            const bottom = area.originY + Math.max(0, area.contentHeight - area.height)
            let y = area.contentY
            if (r.y < y)
                y = r.y - margin
            else if (r.y + r.height > y + area.height)
                y = Math.min(r.y - margin, r.y + r.height + margin - area.height)
            area.contentY = Math.max(top, Math.min(bottom, y))
        }
    }
}
