#!/bin/sh
# Renders the hicolor PNG sizes from the SVG. Run it after changing the SVG and commit the
# PNGs it writes: the build installs them as they are and needs no SVG renderer.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -eu
cd "$(dirname "$0")"
id=uk.co.brindle.OrvelUpdater
for size in 16 24 32 48 64 128 256; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "hicolor/${size}x${size}/apps/$id.png" "$id.svg"
done
