#!/usr/bin/env bash
# Makes the AppStream screenshots main-window.png and compare-view.png in this folder: the window
# test tst_screenshots (dev build) draws them under Xvfb from generated pictures. Run after a
# visible change to the window; the PNGs are kept in the repository.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
cmake --preset dev >/dev/null
cmake --build --preset dev --target tst_screenshots
QT_QPA_PLATFORM=xcb QUORVEX_SCREENSHOT_DIR="$here" \
    xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/tests/tst_screenshots
# Smaller files for the software centre; optipng is optional.
if command -v optipng >/dev/null; then optipng -quiet -o2 "$here"/*.png; fi
ls -l "$here"/*.png
