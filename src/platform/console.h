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

} // namespace orvel
