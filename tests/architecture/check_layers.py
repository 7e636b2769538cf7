#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own, or when the layers
below the views include QtGui, QtQml or QtQuick.

usage: check_layers.py SRC_DIR
Layers, lowest first: platform, core, qml, app. A file in one of those folders may include
headers of its own layer and of the layers below it.
"""
import pathlib
import re
import sys

LAYERS = ["platform", "core", "qml", "app"]
# Qt headers the GUI-free layers may not use: these pull in the display stack.
GUI_MODULES = ("QtGui", "QtQml", "QtQuick", "QtWidgets", "QtQmlIntegration")
GUI_CLASSES = re.compile(r"^Q(Gui|Qml|Quick|JS|Clipboard|DesktopServices|Screen|Window|Color|Font|Image)\w*$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def problems(src):
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        layer = path.relative_to(src).parts[0]
        if layer not in LAYERS:
            continue
        rank = LAYERS.index(layer)
        for bracket, header in INCLUDE.findall(path.read_text(errors="replace")):
            where = f"{path.relative_to(src)}: #include {header}"
            first = header.split("/")[0]
            if bracket == '"' and first in LAYERS and LAYERS.index(first) > rank:
                found.append(f"{where} reaches up from {layer} into {first}")
            if bracket == "<" and rank <= LAYERS.index("core"):
                if first in GUI_MODULES or GUI_CLASSES.match(first):
                    found.append(f"{where}: {layer} must run without a display")
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    src = pathlib.Path(argv[1])
    found = problems(src)
    for line in found:
        print(line)
    print(f"{len(found)} layer violation(s) in {src}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
