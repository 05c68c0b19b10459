#!/usr/bin/env bash
# Draws the program's PNG icons at the usual sizes from resources/quorvex.svg (rsvg-convert,
# Debian package librsvg2-bin). Run after changing the SVG; the PNGs are kept in the repository
# so that building needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" ../../resources/quorvex.svg \
        -o "hicolor/${size}x${size}/apps/quorvex.png"
done
