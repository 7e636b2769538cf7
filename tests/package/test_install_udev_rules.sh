#!/usr/bin/env bash
# `make install-udev-rules` puts the shipped rule, unchanged and readable by udev, where udev
# reads local rules. usage: test_install_udev_rules.sh SOURCE_DIR STAGING_DIR
set -euo pipefail
source=$1 stage=$2
rm -rf "$stage"
make -s -C "$source" install-udev-rules DESTDIR="$stage"
installed=$stage/etc/udev/rules.d/70-orvel-updater.rules
cmp "$source/packaging/udev/70-orvel-updater.rules" "$installed"
mode=$(stat -c %a "$installed")
[ "$mode" = 644 ] || { echo "FAIL: mode $mode, expected 644"; exit 1; }
echo "1 passed, 0 failed"
