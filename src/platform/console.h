// The one sink for diagnostic lines; tests swap it to compare lines exactly.
#pragma once

#include <QString>

namespace orvel {

class Console {
public:
    virtual ~Console() = default;
    virtual void print(const QString& line) = 0;
};

// Writes each line to standard output and flushes, so lines interleave correctly with child output.
class StdoutConsole final : public Console {
public:
    void print(const QString& line) override;
};

// Where printLine writes: one console for the whole process, like a logger's sink. The wiring
// installs it; a test installs its own and puts the previous one back. Returns the previous one.
Console* installConsole(Console* console);

// Prints a diagnostic line, and keeps it in the run's log while a run records.
void printLine(const QString& line);

} // namespace orvel
