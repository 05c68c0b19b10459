#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with AddressSanitizer + UBSan and runs
# every test, builds the release preset and runs the engine tests there (SIMD paths really
# run), runs the engine tests under ThreadSanitizer, fuzzes the EXIF reader for 30 seconds, and
# builds, installs, tries and purges the Debian package.
#
#   scripts/test.sh --tsan-gui   also builds the window under ThreadSanitizer and runs its tests
#                                (preset tsan-gui; CI does not: it costs more than the rest)
set -euo pipefail
cd "$(dirname "$0")/.."
tsan_gui=0
for argument in "$@"; do
    case "$argument" in
    --tsan-gui) tsan_gui=1 ;;
    *)
        echo "usage: scripts/test.sh [--tsan-gui]" >&2
        exit 1
        ;;
    esac
done
scripts/deps.sh
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

scripts/check-format.sh

cmake --preset asan-ubsan
cmake --build --preset asan-ubsan -j"$jobs"
ctest --preset asan-ubsan -j"$jobs"

cmake --preset release
cmake --build --preset release -j"$jobs" --target engine_label_tests
ctest --preset release

cmake --preset tsan
cmake --build --preset tsan -j"$jobs" --target engine_label_tests
ctest --preset tsan

if ((tsan_gui)); then
    cmake --preset tsan-gui
    cmake --build --preset tsan-gui -j"$jobs"
    ctest --preset tsan-gui
fi

scripts/fuzz.sh 30

# The Debian package: built, lintian, installed, a search from /usr/bin, purged.
scripts/package.sh --check
