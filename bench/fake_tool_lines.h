/* What the fake flashing tool prints, shared by the tool and the bench that checks that every
 * line became a status: line i (from 0) shows fake_tool_percent(i). */
#ifndef ORVEL_BENCH_FAKE_TOOL_LINES_H
#define ORVEL_BENCH_FAKE_TOOL_LINES_H

#define FAKE_TOOL_LINES 10000
#define FAKE_TOOL_BYTES_PER_LINE 40

static inline int fake_tool_percent(int line) {
    return (line + 1) * 100 / FAKE_TOOL_LINES;
}

#endif
