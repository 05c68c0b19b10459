#!/usr/bin/env bash
# What stored "not a duplicate" decisions cost a search: whole quorvex-cli searches of the
# real-photo set of bench/photoset.sh (warm picture cache, so decoding does not hide the cost)
# with no decision stored against 10 000 stored decisions, in alternating rounds of one run.
# The decisions are mostly random contents plus "not duplicates" for the first two pictures of
# the first groups of a plain search, so some pairs really are hidden. The first search with
# decisions also reads the grouped files to hash them; it is reported on its own (cold hashes),
# the rounds after it take the hashes from their memo.
#
#   bench/decisions.sh
#   ROUNDS=7 DECISIONS=20000 bench/decisions.sh
#
# Environment: ROUNDS (5), DECISIONS (10000), REAL (100 real pairs among them), SET (a folder of
# pictures; default the 10 000-picture photo set, made by bench/photoset.sh), CLI (a quorvex-cli
# to run instead of the release build).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${ROUNDS:-5}"
decisions="${DECISIONS:-10000}"
real="${REAL:-100}"
set="${SET:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvex/photoset/sets/photos-r1-s20250101-n10000}"
if [ ! -d "$set" ]; then
    echo "No picture set at $set: run bench/photoset.sh once (or give SET=FOLDER)." >&2
    exit 1
fi
if [ -z "${CLI:-}" ]; then
    cmake --preset release >/dev/null
    flock /tmp/qvx-build.lock cmake --build --preset release -j2 --target quorvex-cli
    cli="$PWD/build/release/src/app/quorvex-cli"
else
    cli="$CLI"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
none="$work/none"
stored="$work/stored"
mkdir -p "$none" "$stored"

# Prints "wall cpu" seconds of one whole search; processor time (user + system, all threads and
# helpers) is far less disturbed by other programs on the machine than wall time.
search() { # DATA_HOME JSON
    local TIMEFORMAT='%R %U %S' line
    line=$({ time XDG_DATA_HOME="$1" "$cli" --folder "$set" --json "$2" --quiet --threads 2 \
        >/dev/null; } 2>&1)
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$line"
}

echo "Warming the picture cache..."
search "$none" "$work/plain.json" >/dev/null

# Real pairs: the first two pictures of the first groups (hash: BLAKE2b-256, first 16 bytes).
grep -o '"path": "[^"]*"' "$work/plain.json" | sed 's/"path": "//; s/"$//' >"$work/paths"
: >"$work/hashes"
awk -v real="$real" 'BEGIN { n = 0 } { print } ++n >= 2 * real { exit }' "$work/paths" |
    while IFS= read -r path; do b2sum -l 256 "$path" | cut -c1-32; done >"$work/real"
{
    paste -d' ' - - <"$work/real"
    head -c $((32 * (decisions - real))) /dev/urandom | od -An -tx1 -v | tr -d ' \n' |
        fold -w32 | paste -d' ' - -
} | head -n "$decisions" |
    awk 'BEGIN { printf "{\"format\": \"quorvex-decisions\", \"version\": 1, \"decisions\": [" }
         { printf "%s{\"first\": \"%s\", \"second\": \"%s\"}", (NR > 1 ? "," : ""), $1, $2 }
         END { print "]}" }' >"$work/decisions.json"
XDG_DATA_HOME="$stored" "$cli" --import-decisions "$work/decisions.json"

cold=$(search "$stored" "$work/cold.json")
hidden=$(grep -o '"hiddenPairs": [0-9]*' "$work/cold.json" | grep -o '[0-9]*$')
declare -a wall_none wall_stored cpu_none cpu_stored
run() { # none|stored
    local t
    if [ "$1" = none ]; then
        t=$(search "$none" "$work/a.json")
        wall_none+=("${t% *}") cpu_none+=("${t#* }")
    else
        t=$(search "$stored" "$work/b.json")
        wall_stored+=("${t% *}") cpu_stored+=("${t#* }")
    fi
}
for ((r = 0; r < rounds; ++r)); do
    if ((r % 2 == 0)); then run none; run stored; else run stored; run none; fi
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo
echo "pictures grouped: $(wc -l <"$work/paths") of the set $set"
echo "decisions stored: $decisions ($real of them real pairs); pairs hidden: $hidden"
for kind in wall cpu; do
    declare -n a="${kind}_none" b="${kind}_stored"
    echo "$kind, no decisions, median of $rounds:  $(median "${a[@]}") s  (${a[*]})"
    echo "$kind, $decisions decisions:           $(median "${b[@]}") s  (${b[*]})"
    echo "$kind ratio with / without:       $(ratio "$(median "${b[@]}")" "$(median "${a[@]}")")"
done
echo "first search with decisions (hashes read): wall cpu $cold s; cpu ratio $(ratio "${cold#* }" "$(median "${cpu_none[@]}")")"
