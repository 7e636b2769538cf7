#!/usr/bin/env bash
# Starts the utility with a virtual Orvel attached and a local HTTPS firmware host, for trying
# the whole update without hardware. Usage: demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
demo=$build/demo
mkdir -p "$demo/host" "$demo/device"

# The firmware host: its own test CA, a generated firmware image and release notes.
coproc HOST { exec python3 "$root/tests/tools/https_host/https_host.py" --dir "$demo/host" \
    --notes "$here/release-notes.txt" --stop-on-stdin-eof; }
host_pid=$HOST_PID
trap 'kill $host_pid 2>/dev/null || true' EXIT
read -r -t 30 ready port <&"${HOST[0]}" || { echo "the demo host did not start" >&2; exit 1; }
[ "$ready" = READY ] || { echo "the demo host said: $ready $port" >&2; exit 1; }

# The virtual Orvel: in normal mode, back from a previous run's faults, at a realistic pace.
rm -f "$demo/device/fault" "$demo/device/stalled"
echo normal > "$demo/device/mode"
echo 1500 > "$demo/device/bootloader-delay-ms"
echo 10 > "$demo/device/poll-timeout-ms"

cat <<INFO
Demo: https://127.0.0.1:$port serves the firmware; the virtual Orvel's state is in
  $demo/device
Try a fault before pressing "Yes, update!", for instance:
  echo no-bootloader > $demo/device/fault      (the bootloader never shows up)
  echo stall-after:16384 > $demo/device/fault  (the device is lost mid-write)
  echo refuse-open > $demo/device/fault        (no permission: "Permission needed")
  echo stuck-manifest > $demo/device/fault     (never leaves manifestation: "Stop" after 30 s)
  echo bootloader > $demo/device/mode          (the device waits in its bootloader; press Refresh)
INFO
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: the demo runs under Xvfb, where nobody can see it. Close it with Ctrl+C."
fi

export VIRTUAL_ORVEL_DIR=$demo/device
export ORVEL_DEMO_WEB_AUTHORITY=127.0.0.1:$port
export ORVEL_DEMO_CA_FILE=$demo/host/ca.pem
LD_PRELOAD=$build/tests/tools/virtual_orvel/libvirtual_orvel.so \
    "$root/tests/tools/with-display.sh" "$build/bin/orvel-updater-demo"
