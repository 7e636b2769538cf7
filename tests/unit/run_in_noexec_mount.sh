#!/bin/sh
# Runs a test with a fresh tmpfs mounted noexec, in a private mount namespace, as hardened
# systems mount their temporary directory; its path is handed over as ORVEL_NOEXEC_DIR.
# Exits 77 (skipped) where no mount namespace can be had (not root, no unshare).
set -eu
point=$(mktemp -d)
trap 'rmdir "$point" 2>/dev/null || true' EXIT
if ! unshare -m true 2>/dev/null; then
    echo "SKIP: no private mount namespace here (needs root and unshare)"
    exit 77
fi
ORVEL_NOEXEC_DIR=$point unshare -m sh -c '
    mount -t tmpfs -o noexec,nosuid,nodev,mode=1777 tmpfs "$ORVEL_NOEXEC_DIR" || exit 77
    exec "$@"' run "$@"
