#!/usr/bin/env bash
# Builds the EXIF fuzz target (clang, libFuzzer, AddressSanitizer, UBSan) and runs it over the
# committed seed corpus for SECONDS (default 30). Exits non-zero when it finds a crash, a
# leak, a hang or runaway memory; the input that did it is left in build/fuzz/artifacts/.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
scripts/deps.sh

build=build/fuzz
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" --target exif_fuzzer

# New inputs go to a scratch folder; the committed seeds are only read.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"
export QT_QPA_PLATFORM=offscreen
"$build/exif_fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -max_len=65536 -dict=tests/fuzz/exif.dict -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
    "$scratch" tests/fuzz/corpus/exif
