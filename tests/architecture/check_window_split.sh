#!/bin/bash
# Usage: check_window_split.sh EXECUTABLE WINDOW_MODULE
#
# The command line starts without the window's weight: nothing the executable loads, directly or
# through another library, is a GUI library. And the core lives once in the process: the window
# module holds none of it (it uses the executable's), so no state of the core is ever doubled.
# Exit 0 when both hold, 1 naming each one that does not, 2 on bad use.
set -uo pipefail

if [ $# -ne 2 ] || [ ! -f "$1" ] || [ ! -f "$2" ]; then
    echo "usage: $0 EXECUTABLE WINDOW_MODULE" >&2
    exit 2
fi
executable=$1 module=$2
problems=0

if ! loaded=$(ldd "$executable"); then
    echo "ldd cannot read $executable" >&2
    exit 2
fi
gui=$(awk '{ print $1 }' <<<"$loaded" |
      grep -E '^lib(Qt6(Gui|Qml|Quick|QuickTemplates2|QuickControls2|OpenGL|Widgets|XcbQpa)|xcb|X11|GL|EGL|GLX|wayland-[a-z]+|xkbcommon|fontconfig|freetype)\.so' || true)
if [ -n "$gui" ]; then
    echo "$executable loads GUI libraries:" $gui
    problems=$((problems + 1))
fi

core=$(nm -C --defined-only "$module" | grep -E ' [Tt] orvel::(UpdateEngine|DeviceList|UpdaterCore|LibSerialPorts|LibUsbBus)::' | head -5 || true)
if [ -n "$core" ]; then
    echo "$module holds its own copy of the core, e.g.:"
    echo "$core"
    problems=$((problems + 1))
fi

[ "$problems" -eq 0 ] && echo "the command line loads no GUI library; the window module holds no core"
[ "$problems" -eq 0 ]
