/*
 * Works out the window's opening rectangle and minimum size from the screen's free area, in whole
 * pixels.
 */
#include "app/window_placement.h"

#include <algorithm>

namespace orvel {

WindowPlacement placeWindow(const QRect& available, QSize preferred, QSize minimum) {
    if (available.isEmpty())
        return {QRect(QPoint(0, 0), preferred), minimum};
    const QSize floor = minimum.boundedTo(available.size());
    const QSize room(available.width() * 9 / 10, available.height() * 9 / 10);
    // The floor is applied last, so it wins over the 90 % limit. On 1280×720 the room is 1152×648
    // and 1100×820 becomes 1100×648, placed at (90, 36).
    const QSize size = preferred.boundedTo(room).expandedTo(floor);
    const QPoint topLeft(available.x() + (available.width() - size.width()) / 2,
                         available.y() + (available.height() - size.height()) / 2);
    return {QRect(topLeft, size), floor};
}

} // namespace orvel
