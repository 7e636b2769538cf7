/* A stand-in for dfu-util that prints its progress lines as fast as it can: dfu-util's
 * download bar, ended by CR as dfu-util ends it, through stdio's full buffering on the pipe.
 * Only the write (-D) prints; the read-back and the leave say nothing. It exits 0. */
#include "fake_tool_lines.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    int write = 0;
    for (int i = 1; i < argc; ++i)
        write |= strcmp(argv[i], "-D") == 0;
    if (!write)
        return 0;
    for (int line = 0; line < FAKE_TOOL_LINES; ++line) {
        const int percent = fake_tool_percent(line);
        char bar[26];
        for (int i = 0; i < 25; ++i)
            bar[i] = i < percent / 4 ? '=' : ' ';
        bar[25] = '\0';
        printf("Download\t[%s] %3d%% %12d bytes\r", bar, percent,
               (line + 1) * FAKE_TOOL_BYTES_PER_LINE);
    }
    printf("\n");
    return 0;
}
