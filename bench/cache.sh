#!/usr/bin/env bash
# Re-scans with the compare-bitmap cache: whole searches by quorvex-cli (start to exit, 2 threads,
# XML written) over generated 1024 x 768 JPEGs, each round once with an empty cache (cold) and
# once with the cache that run left (warm, files unchanged). Reports the medians of both, the
# load stage of each (from QUORVEX_STAGE_TIMES), their ratio and the cache's size on disk per
# picture. The set is made once by bench/load_bench and kept in
# ${XDG_CACHE_HOME:-~/.cache}/quorvex/load_bench/1024-jpeg.
#
#   bench/cache.sh                 # 10 000 pictures, 3 rounds
#   COUNT=2000 ROUNDS=1 bench/cache.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
rounds="${ROUNDS:-3}"
count="${COUNT:-10000}"
build=build/release
cmake --preset release >/dev/null
cmake --build "$build" --target quorvex-cli quorvex-decoder load_bench -j2 >/dev/null

set_dir="$(QVX_LOAD_BENCH_SET=1024-jpeg QVX_LOAD_BENCH_COUNT="$count" QVX_LOAD_BENCH_PREPARE_ONLY=1 \
    "$build/bench/load_bench" | tail -n 1)"
# Exactly the first $count pictures, whatever else a larger earlier run left in the folder.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pictures"
ls "$set_dir" | grep -E '^p[0-9]{5}\.jpg$' | sort | head -n "$count" |
    while read -r name; do ln "$set_dir/$name" "$work/pictures/$name" 2>/dev/null ||
        cp "$set_dir/$name" "$work/pictures/$name"; done
export XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" QUORVEX_STAGE_TIMES=1
cache_file="$XDG_CACHE_HOME/Keltravo/Quorvex/Compare bitmaps.sqlite"
cat "$work/pictures"/* > /dev/null # a warm page cache for both

run() { # prints: seconds load_ms
    local start end
    start=$(date +%s.%N)
    "$build/src/app/quorvex-cli" --folder "$work/pictures" --xml "$work/out.xml" --threads 2 \
        --quiet 2> "$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
    end=$(date +%s.%N)
    local load
    load=$(grep -o 'load [0-9]*' "$work/err.txt" | awk '{print $2}')
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') ${load:-0}"
}

cold=() warm=() coldload=() warmload=()
for r in $(seq 1 "$rounds"); do
    rm -rf "$XDG_CACHE_HOME"
    read -r t l < <(run); cold+=("$t"); coldload+=("$l")
    read -r t l < <(run); warm+=("$t"); warmload+=("$l")
    printf 'round %d: cold %.2f s (load %.0f ms), warm %.2f s (load %.0f ms)\n' "$r" \
        "${cold[-1]}" "${coldload[-1]}" "${warm[-1]}" "${warmload[-1]}"
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2}'; }
mc=$(median "${cold[@]}"); mw=$(median "${warm[@]}")
mcl=$(median "${coldload[@]}"); mwl=$(median "${warmload[@]}")
bytes=$(du -cb "$cache_file"* | tail -n 1 | awk '{print $1}')
printf 'pictures %d\ncold whole search median %.2f s (load stage %.0f ms)\n' "$count" "$mc" "$mcl"
printf 'warm whole search median %.2f s (load stage %.0f ms)\n' "$mw" "$mwl"
awk -v mc="$mc" -v mw="$mw" -v mcl="$mcl" -v mwl="$mwl" -v bytes="$bytes" -v n="$count" 'BEGIN {
    printf "ratio cold / warm: whole search %.1f, load stage %.1f\n", mc / mw, mcl / (mwl > 0 ? mwl : 1)
    printf "cache on disk %.1f MB, %.0f bytes per picture\n", bytes / 1e6, bytes / n
}'

