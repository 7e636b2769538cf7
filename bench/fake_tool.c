/* A stand-in for dfu-util that prints its progress lines as fast as it can: dfu-util's
 * download bar, ended by CR as dfu-util ends it, through stdio's full buffering on the pipe.
 * It ignores its arguments and exits 0. */
#include "fake_tool_lines.h"

#include <stdio.h>

int main(void) {
    for (int line = 0; line < FAKE_TOOL_LINES; ++line) {
        const int percent = fake_tool_percent(line);
        char bar[26];
        for (int i = 0; i < 25; ++i)
            bar[i] = i < percent / 4 ? '=' : ' ';
        bar[25] = '\0';
        printf("Download\t[%s] %3d%% %12d bytes\r", bar, percent, (line + 1) * FAKE_TOOL_BYTES_PER_LINE);
    }
    printf("\n");
    return 0;
}
