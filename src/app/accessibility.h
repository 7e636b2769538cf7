// What Qt Quick 6.4 does not tell a screen reader by itself: the value of a progress bar.
#pragma once

namespace orvel {

// Gives every progress bar of the views an accessible with a value from 0 to 100 that follows
// the bar, so that a screen reader can read and announce the progress. Call once, after the
// application object exists.
void installAccessibility();

} // namespace orvel
