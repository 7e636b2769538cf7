/*
 * Passes each mark's name synchronously to one process-wide hook.
 */
#include "platform/startup_marks.h"

namespace orvel {

namespace {
StartupMarkHook g_hook = nullptr;
} // namespace

void setStartupMarkHook(StartupMarkHook hook) {
    // Replaces any earlier hook; they do not chain.
    g_hook = hook;
}

void markStartup(const char* name) {
    if (g_hook)
        g_hook(name);
}

} // namespace orvel
