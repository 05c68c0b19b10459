#!/usr/bin/env bash
# New pictures against a warm collection: quorvex-cli --folder NEW --against COLLECTION, whole
# runs (start to exit, JSON written, 2 threads), after one search of the collection alone has
# filled the cache. The collection is the generated set of bench/million.sh (COLLECTION pictures,
# 100 000 by default, made once by bench/tools/manyfiles_maker and kept with its sets); the new
# set is NEW pictures (1 000) from the same maker whose first half repeats the collection's last
# pictures, so the search has groups to find across the two. Reported per round: the whole run,
# its stages (QUORVEX_STAGE_TIMES), the peak resident memory and the groups; then a warm search
# of the collection alone (a re-scan from the cache), for scale. Run by hand, never by
# scripts/test.sh.
#
#   bench/against.sh
#   ROUNDS=3 COLLECTION=10000 bench/against.sh
#   ALONE=0 COLLECTION=1000000 bench/against.sh   # a warm re-scan of 10^6 files
#
# CACHE_MB: the cache's size limit (65 536 MB).
# ALONE=0 leaves out both searches of the collection alone (its compare grows as the square):
# the first search of the new pictures then fills the cache (cold) and the later ones read it.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${ROUNDS:-2}"
collection="${COLLECTION:-100000}"
new="${NEW:-1000}"
build="${BUILD:-release}"
. bench/support/manyfiles.sh
seed=20250101 # the maker's own
library="$sets/n$collection"
fresh="$sets/new$new-of$collection"
make_manyfiles "$library" "$collection"
make_manyfiles "$fresh" "$new" "$((seed + collection - new / 2))"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The cache holds the whole collection (a million pictures need about 9 GB), so the warm runs
# read every picture from it.
printf '[Cache]\nSize limit MB=%d\n' "${CACHE_MB:-65536}" >"$work/settings.ini"
export XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export QUORVEX_STAGE_TIMES=1

run() { # label, then quorvex-cli's arguments
    local label="$1"
    shift
    /usr/bin/time -f '%e %M' -o "$work/time" "$bin/src/app/quorvex-cli" "$@" \
        --json "$work/r.json" --settings "$work/settings.ini" --nocountwarning --threads 2 \
        --quiet 2>"$work/err" || {
        cat "$work/err" >&2
        exit 1
    }
    local seconds peak_kb groups
    read -r seconds peak_kb <"$work/time"
    stage() { grep -o "$1 [0-9]*" "$work/err" | awk '{printf "%.2f", $2 / 1000}'; }
    groups="$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["groups"]))' \
        "$work/r.json")"
    printf '%-28s %8s %8s %9s %8s %8sMB %7s\n' "$label" "$seconds" "$(stage load)" \
        "$(stage compare)" "$(stage groups)" \
        "$(awk -v k="$peak_kb" 'BEGIN{printf "%.0f", k/1024}')" "$groups"
}

printf '%-28s %8s %8s %9s %8s %10s %7s\n' run "whole s" "load s" "compare s" "groups s" \
    "peak RSS" groups
if [ "${ALONE:-1}" != 0 ]; then
    run "collection alone (cold)" --folder "$library"
else
    run "$new new against it, cold" --folder "$fresh" --against "$library"
fi
for round in $(seq "$rounds"); do
    run "$new new against it, warm" --folder "$fresh" --against "$library"
done
[ "${ALONE:-1}" = 0 ] || run "collection alone, warm" --folder "$library"
echo "cache: $(du -sh "$work/cache" | cut -f1)"
