#!/bin/bash
# Usage: check_symbols.sh BINARY... -- PRELOAD.so
#
# Lists every libserialport (sp_*) and libusb (libusb_*) symbol that a binary
# imports but the preload library does not define. Such a symbol would bind
# to the real library, which would then be handed our fake structs.
# Exit 0 when nothing is missing, 1 when something is, 2 on bad use.
set -euo pipefail

binaries=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    binaries+=("$1")
    shift
done
if [ $# -ne 2 ] || [ ${#binaries[@]} -eq 0 ]; then
    echo "usage: $0 BINARY... -- PRELOAD.so" >&2
    exit 2
fi
preload=$2

# Names only, symbol versions (name@VERSION) stripped.
symbols() {
    nm -D "$@" | awk '{ print $NF }' | sed 's/@.*//' | grep -E '^(sp_|libusb_)' | sort -u || true
}

defined=$(mktemp)
trap 'rm -f "$defined"' EXIT
nm -D --defined-only "$preload" >/dev/null # fail loudly on a bad library
symbols --defined-only "$preload" >"$defined"

missing=0
for binary in "${binaries[@]}"; do
    nm -D --undefined-only "$binary" >/dev/null
    while read -r name; do
        [ -n "$name" ] || continue
        echo "missing: $name (imported by $binary)"
        missing=1
    done < <(symbols --undefined-only "$binary" | comm -23 - "$defined")
done
if [ $missing -eq 0 ]; then
    echo "ok: $preload defines every sp_* and libusb_* symbol of ${binaries[*]}"
fi
exit $missing
