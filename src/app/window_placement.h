// Where the window first opens: its preferred size, kept inside the screen it opens on.
#pragma once

#include <QRect>
#include <QSize>

namespace orvel {

struct WindowPlacement {
    QRect geometry;
    QSize minimum;
};

inline constexpr QSize kPreferredWindowSize{1100, 820};
inline constexpr QSize kMinimumWindowSize{720, 560};

// The preferred size clamped to 90 % of the screen's available area (never below the minimum
// size), centred in that area; the minimum size itself shrinks only when the screen is smaller.
// An empty area (no screen known) gives the preferred size at the origin.
WindowPlacement placeWindow(const QRect& available, QSize preferred = kPreferredWindowSize,
                            QSize minimum = kMinimumWindowSize);

} // namespace orvel
