#!/usr/bin/env python3
"""Lists the Debian packages that hold the Qt QML modules the views import.

No linker sees QML imports, so dpkg-shlibdeps cannot find them: a missing one only shows when
the window stays empty on the owner's desktop ("module ... is not installed"). This follows
every `import` in the .qml files, then each module's own `import ... auto` and `depends` lines,
and asks dpkg which installed package holds each module's qmldir.

usage: qml_module_packages.py OWN_MODULE_PREFIX QML_DIR...
Prints one package a line. Modules starting with OWN_MODULE_PREFIX are compiled into the
utility and skipped. Exit 1 when a module is in no installed package.
"""

import pathlib
import re
import subprocess
import sys

IMPORT = re.compile(r"^\s*import\s+([A-Za-z_][\w.]*)", re.MULTILINE)
QMLDIR_LINK = re.compile(r"^\s*(?:import\s+([\w.]+)\s+auto|depends\s+([\w.]+))", re.MULTILINE)


def find_qmldir(module):
    """(package, path) of the installed qmldir of a Qt module, or None."""
    pattern = f"*/qt6/qml/{module.replace('.', '/')}/qmldir"
    out = subprocess.run(["dpkg", "-S", pattern], capture_output=True, text=True)
    for line in out.stdout.splitlines():
        package, _, path = line.partition(": ")
        if path.endswith(f"/qml/{module.replace('.', '/')}/qmldir"):
            return package.split(":")[0], path
    return None


def main(argv):
    if len(argv) < 3:
        print("usage: qml_module_packages.py OWN_MODULE_PREFIX QML_DIR...", file=sys.stderr)
        return 2
    own = argv[1]
    pending = set()
    for folder in argv[2:]:
        for qml in pathlib.Path(folder).rglob("*.qml"):
            pending.update(IMPORT.findall(qml.read_text(encoding="utf-8")))
    seen, packages, missing = set(), set(), []
    while pending:
        module = pending.pop()
        if module in seen or module == own or module.startswith(own + "."):
            continue
        seen.add(module)
        found = find_qmldir(module)
        if not found:
            missing.append(module)
            continue
        package, path = found
        packages.add(package)
        text = pathlib.Path(path).read_text(encoding="utf-8")
        pending.update(a or b for a, b in QMLDIR_LINK.findall(text))
    for module in sorted(missing):
        print(f"QML module {module} is in no installed package", file=sys.stderr)
    print("\n".join(sorted(packages)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
