// Named moments of the window's start, for a profiler linked into the process (the bench's
// in-process probe). Nothing listens in the product: a mark is then one test of a null pointer.
#pragma once

namespace orvel {

using StartupMarkHook = void (*)(const char* name);

// The listener, or nullptr for none. Set before the application object is made, or while it
// is made (a start-up function of Qt's), and kept for the run.
void setStartupMarkHook(StartupMarkHook hook);

// Tells the listener, if any, that the moment called `name` has come.
void markStartup(const char* name);

} // namespace orvel
