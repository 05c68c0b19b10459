#!/usr/bin/env bash
# Whole searches of many small generated pictures: quorvex-cli over 10 000, 100 000 and a million
# 32 x 24 BMP files (bench/tools/manyfiles_maker, one in fifty a near-copy of the one before), cold
# (--no-cache), 2 threads, JSON written. Reports per size the seconds of the whole run and of each
# stage (QUORVEX_STAGE_TIMES), the peak resident memory of quorvex-cli (GNU time) and that memory
# per picture, and the groups found. Generated pictures flatter the compare stage's pruning: the
# compare of real photographs is bench/collection_bench and bench/fastcompare_bench.
#
# The sets are made once and kept in ${XDG_CACHE_HOME:-~/.cache}/quorvex/manyfiles (a million
# files take about 1 GB); `bench/million.sh --clean` removes them. Run by hand, never by
# scripts/test.sh.
#
#   bench/million.sh
#   COUNTS="10000 100000" bench/million.sh
set -euo pipefail
cd "$(dirname "$0")/.."
sets="${XDG_CACHE_HOME:-$HOME/.cache}/quorvex/manyfiles"
if [ "${1:-}" = "--clean" ]; then
    rm -rf "$sets"
    echo "removed $sets"
    exit 0
fi
counts="${COUNTS:-10000 100000 1000000}"
build="${BUILD:-release}"
. bench/support/manyfiles.sh

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
: >"$work/empty.ini"
export XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export QUORVEX_STAGE_TIMES=1

printf '%-9s %9s %9s %9s %9s %11s %12s %8s\n' pictures "whole s" "load s" "compare s" \
    "groups s" "peak RSS" "RSS/picture" groups
for count in $counts; do
    set_dir="$sets/n$count"
    make_manyfiles "$set_dir" "$count"
    rm -rf "$XDG_CACHE_HOME"
    /usr/bin/time -f '%e %M' -o "$work/time" "$bin/src/app/quorvex-cli" --folder "$set_dir" \
        --json "$work/r.json" --settings "$work/empty.ini" --no-cache --nocountwarning \
        --threads 2 --quiet 2>"$work/err" || {
        cat "$work/err" >&2
        exit 1
    }
    read -r seconds peak_kb <"$work/time"
    stage() { grep -o "$1 [0-9]*" "$work/err" | awk '{printf "%.1f", $2 / 1000}'; }
    groups="$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["groups"]))' \
        "$work/r.json")"
    printf '%-9s %9s %9s %9s %9s %9sMB %10sKB %8s\n' "$count" "$seconds" "$(stage load)" \
        "$(stage compare)" "$(stage groups)" "$(awk -v k="$peak_kb" 'BEGIN{printf "%.0f", k/1024}')" \
        "$(awk -v k="$peak_kb" -v n="$count" 'BEGIN{printf "%.2f", k/n}')" "$groups"
done
