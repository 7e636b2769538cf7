#!/bin/sh
# Runs a command on the current display, or under a private virtual X display when there is none.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$@"
fi
exec xvfb-run -a -s "-screen 0 3840x2400x24 -nolisten tcp" "$@"
