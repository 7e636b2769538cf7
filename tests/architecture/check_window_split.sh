#!/bin/bash
# Usage: check_window_split.sh EXECUTABLE COMMAND_LINE_MODULE
#
# The command line starts without the window's weight, and the window without the command
# line's in front of it: the executable loads no Qt library at all (it only chooses a module),
# and nothing the command line's module loads, directly or through another library, is a GUI
# library. Exit 0 when both hold, 1 naming each one that does not, 2 on bad use.
set -uo pipefail

if [ $# -ne 2 ] || [ ! -f "$1" ] || [ ! -f "$2" ]; then
    echo "usage: $0 EXECUTABLE COMMAND_LINE_MODULE" >&2
    exit 2
fi
executable=$1 module=$2
problems=0

# The names of every library a file loads.
loads() {
    local listed
    if ! listed=$(ldd "$1"); then
        echo "ldd cannot read $1" >&2
        exit 2
    fi
    awk '$2 == "=>" { print $1 }' <<<"$listed"
}

qt=$(loads "$executable" | grep -E '^libQt6' || true)
if [ -n "$qt" ]; then
    echo "$executable loads Qt libraries:" $qt
    problems=$((problems + 1))
fi

gui=$(loads "$module" |
      grep -E '^lib(Qt6(Gui|Qml|Quick|QuickTemplates2|QuickControls2|OpenGL|Widgets|XcbQpa)|xcb|X11|GL|EGL|GLX|wayland-[a-z]+|xkbcommon|fontconfig|freetype)\.so' || true)
if [ -n "$gui" ]; then
    echo "$module loads GUI libraries:" $gui
    problems=$((problems + 1))
fi

[ "$problems" -eq 0 ] && echo "the executable loads no Qt library; the command line's module no GUI library"
[ "$problems" -eq 0 ]
