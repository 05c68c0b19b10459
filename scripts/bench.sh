#!/usr/bin/env bash
# A whole search timed through the real program: 2000 generated 1024 x 768 JPEGs, searched by
# `quorvex --folder ... --quit`, each stage's time taken from the program itself; the load
# stage's pictures per second are set against a bare FreeImage decode-and-rescale loop over the
# same files with the same threads and priority. Program runs and bare loops alternate, the
# file cache is warm, and medians are reported.
#
#   scripts/bench.sh                 # 5 rounds
#   ROUNDS=3 COUNT=500 scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
rounds="${ROUNDS:-5}"
count="${COUNT:-2000}"
data="${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvex/bench}"

cmake --preset release -DQUORVEX_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target quorvex load_bench -j"$(nproc)"
program=build/release/src/app/quorvex
loader=build/release/bench/load_bench
set_dir="$data/n$count/1024-jpeg" # one set per size, so both sides read the same files

export QT_QPA_PLATFORM=offscreen
export XDG_DATA_HOME="$data/settings" # the program's own settings stay untouched
export QVX_LOAD_BENCH_DIR="$data/n$count" QVX_LOAD_BENCH_COUNT="$count" QVX_LOAD_BENCH_ROUNDS=1

# Generates the set once and warms the cache.
"$loader" >/dev/null

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$data/program.txt"
: >"$data/bare.txt"
for ((r = 1; r <= rounds; r++)); do
    line="$(QUORVEX_STAGE_TIMES=1 "$program" --folder "$set_dir" --nocountwarning --quit 2>&1 |
        grep 'stage times' || true)"
    [ -n "$line" ] || { echo "the program printed no stage times" >&2; exit 1; }
    echo "round $r program: $line"
    echo "$line" | sed -E 's/.*count ([0-9]+), list ([0-9]+), load ([0-9]+), compare ([0-9]+), groups ([0-9]+); pictures: ([0-9]+).*/\1 \2 \3 \4 \5 \6/' >>"$data/program.txt"
    bare="$("$loader" | awk '/round 1 bare loop/ { print $5 }')"
    echo "round $r bare loop: $bare s"
    echo "$bare" >>"$data/bare.txt"
done

pictures="$(awk 'NR == 1 { print $6 }' "$data/program.txt")"
if [ "$pictures" != "$count" ]; then
    echo "the program searched $pictures pictures, the set holds $count" >&2
    exit 1
fi
for i in 1 2 3 4 5; do
    name=(x count list load compare groups)
    printf '%-8s median %8s ms\n' "${name[$i]}" "$(awk -v c="$i" '{ print $c }' "$data/program.txt" | median)"
done
load_ms="$(awk '{ print $3 }' "$data/program.txt" | median)"
bare_s="$(median <"$data/bare.txt")"
awk -v n="$pictures" -v l="$load_ms" -v b="$bare_s" 'BEGIN {
    ours = n / (l / 1000.0); plain = n / b;
    printf "load stage %.1f pictures/s, bare loop %.1f pictures/s, ratio %.3f (bar: >= 0.90)\n", ours, plain, ours / plain
}'
