#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with AddressSanitizer + UBSan and runs
# every test, builds the release preset and runs the engine tests there (SIMD paths really
# run), runs the engine tests under ThreadSanitizer, and fuzzes the EXIF reader for 30 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

scripts/check-format.sh

cmake --preset asan-ubsan
cmake --build --preset asan-ubsan -j"$jobs"
ctest --preset asan-ubsan -j"$jobs"

cmake --preset release
cmake --build --preset release -j"$jobs" --target engine_tests
ctest --preset release

cmake --preset tsan
cmake --build --preset tsan -j"$jobs" --target engine_tests
ctest --preset tsan

scripts/fuzz.sh 30
