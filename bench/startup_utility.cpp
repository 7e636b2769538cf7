// The utility's start with the first-frame probe linked in: its own main, with the window's
// code linked into the executable instead of loaded from the window module, so that the probe
// sits in the same program. The start's own marks (engine, QML load, theme, fonts, first scan)
// are printed as "mark NAME NS", the first time each comes.
#include "app/application.h"
#include "app/window.h"
#include "bench_clock.h"
#include "platform/startup_marks.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {
void printMark(const char* name) {
    static std::set<std::string> seen;
    const long long at = orvel::bench::monotonicNs();
    if (seen.insert(name).second)
        std::printf("mark %s %lld\n", name, at);
}
} // namespace

int main(int argc, char** argv) {
    orvel::setStartupMarkHook(&printMark);
    return orvel::runApplication(argc, argv, orvel::runWindow);
}
