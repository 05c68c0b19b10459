#!/usr/bin/env bash
# A whole search of real photographs (the set of bench/photoset.sh) while one other program
# spins on one core, once at each priority of the search (--priority normal, low, idle), rounds
# alternating the order. Reports each priority's median wall time and its ratio against normal,
# all measured in the same run. The spinner is pinned to CPU 0 with taskset; the search may use
# every CPU (2 threads).
#
#   bench/priority.sh                # 2000 pictures, 3 rounds
#   COUNT=10000 ROUNDS=5 bench/priority.sh
#
# Environment: COUNT (2000), SEED (20250101), ROUNDS (3), THREADS (2), CLI (a quorvex-cli to
# run instead of the release build). The set is made by bench/presets.sh's recipe if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
count="${COUNT:-2000}"
seed="${SEED:-20250101}"
rounds="${ROUNDS:-3}"
threads="${THREADS:-2}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvex/photoset"

if [ -z "${CLI:-}" ]; then
    cmake --preset release >/dev/null
    flock /tmp/qvx-build.lock cmake --build --preset release -j2 --target quorvex-cli photoset_maker
    cli="$PWD/build/release/src/app/quorvex-cli"
else
    cli="$CLI"
fi
maker="$PWD/build/release/bench/photoset_maker"
recipe="$("$maker" --recipe)"
dir="$cache/sets/photos-r$recipe-s$seed-n$count"
if [ ! -d "$dir" ]; then
    # presets.sh makes the set on its way; its candidates are not needed here.
    COUNT="$count" SEED="$seed" CANDIDATES="" CLI="$cli" bench/presets.sh >/dev/null
fi

work="$(mktemp -d)"
spinner=""
cleanup() {
    [ -n "$spinner" ] && kill "$spinner" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# No user settings; no cache, so every round decodes every picture.
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
find "$dir" -type f -exec cat {} + >/dev/null

run() { # priority -> seconds
    local start end
    start=$(date +%s.%N)
    "$cli" --folder "$dir" --xml "$work/out.xml" --threads "$threads" --quiet --nocountwarning \
        --no-cache --priority "$1" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "set: $dir"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c 0 sh -c 'while :; do :; done' &
spinner=$!
priorities=(normal low idle)
for ((r = 1; r <= rounds; r++)); do
    order=("${priorities[@]}")
    ((r % 2)) || order=(idle low normal)
    for p in "${order[@]}"; do
        t="$(run "$p")"
        echo "$t" >>"$work/$p"
        echo "round $r $p: $t s"
    done
done
kill "$spinner" && wait "$spinner" 2>/dev/null || true
spinner=""
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

normal="$(median <"$work/normal")"
echo
echo "$(grep -vc '^#\|^name' "$dir/manifest.tsv") pictures, $rounds rounds, one busy process on CPU 0, medians"
for p in "${priorities[@]}"; do
    m="$(median <"$work/$p")"
    printf '  %-7s %8.3f s   ratio to normal %.2f\n' "$p" "$m" "$(awk -v a="$m" -v b="$normal" 'BEGIN { print a / b }')"
done
