/*
 * Sends each diagnostic line to the installed console, if there is one, and then to the run log.
 */
#include "platform/console.h"

#include "platform/run_log.h"

#include <cstdio>

namespace orvel {

namespace {
Console* g_console = nullptr;
} // namespace

Console* installConsole(Console* console) {
    // Ownership does not move: the caller keeps the console alive while it is installed.
    Console* previous = g_console;
    g_console = console;
    return previous;
}

void printLine(const QString& line) {
    if (g_console)
        g_console->print(line);
    runLog().append(line);
}

void StdoutConsole::print(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace orvel
