#!/usr/bin/env bash
# A whole search by quorvex-cli (start to exit, XML written, 2 threads) set against the
# reference compare stage alone on the same pictures (bench/reference_compare_bench, 2 threads),
# on two sets of about 10 000 small pictures (about 150 x 100), a fifth of them near-copies
# (resized, re-encoded as JPEG, brightened, watermarked):
#   photos     tiles cut from photographs that Debian packages ship (wallpapers, sky photographs)
#   generated  pictures drawn by the bench generator
#   lowtexture tiles cut from the same photographs where they are flat (night sky, pale
#              texture): many matching pairs per picture and large chained groups (not in the
#              default SETS)
# bench/tools/photoset_maker makes both from a fixed seed, so every run searches the same files.
# The packages are fetched with apt-get download and unpacked with dpkg-deb -x (nothing is
# installed); they and the sets are cached in ${XDG_CACHE_HOME:-~/.cache}/quorvex/photoset.
#
# Rounds alternate which program runs first; the report gives medians with their spread, the
# ratio reference compare / whole search (wall time, and processor time, which other programs
# on the machine disturb far less: both run their threads at idle priority), and each stage's
# share of the whole search (from QUORVEX_STAGE_TIMES).
#
#   bench/photoset.sh                       # 5 rounds on both sets
#   ROUNDS=3 SETS=photos bench/photoset.sh
#   BUDGET=0 bench/photoset.sh              # the reference stage run over every pair
#
# Environment: ROUNDS (5), COUNT (10000), SEED (20250101), SETS ("photos generated"),
# BUDGET (seconds after which the reference stage is stopped and its time scaled to every pair;
# default 30, 0 runs it whole), SETTINGS (a settings file for both programs; default: the
# program's defaults), PRIORITY (idle or normal for the reference stage; default idle, as the
# search runs its threads).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
rounds="${ROUNDS:-5}"
count="${COUNT:-10000}"
seed="${SEED:-20250101}"
sets="${SETS:-photos generated}"
budget="${BUDGET:-30}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvex/photoset"

# Source package and the folder inside it whose pictures are cut (the sky photographs of
# stellarium-data; its other pictures are drawings and maps).
sources=(
    desktop-base:usr/share
    gnome-backgrounds:usr/share
    plasma-workspace-wallpapers:usr/share
    ukui-wallpapers:usr/share
    stellarium-data:usr/share/stellarium/nebulae
)

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target quorvex-cli photoset_maker reference_compare_bench
cli="$PWD/build/release/src/app/quorvex-cli"
maker="$PWD/build/release/bench/photoset_maker"
reference="$PWD/build/release/bench/reference_compare_bench"
recipe="$("$maker" --recipe)"

# --- the sets ------------------------------------------------------------------------------

fetch_sources() {
    mkdir -p "$cache/debs" "$cache/unpacked"
    local entry package deb
    for entry in "${sources[@]}"; do
        package="${entry%%:*}"
        if ! compgen -G "$cache/debs/${package}_*.deb" >/dev/null; then
            echo "fetching $package"
            (cd "$cache/debs" && apt-get download -q "$package") ||
                { echo "apt-get download $package failed (apt-get update first?)" >&2; exit 1; }
        fi
        if [ ! -e "$cache/unpacked/$package/.unpacked" ]; then
            deb="$(compgen -G "$cache/debs/${package}_*.deb" | sort | tail -n 1)"
            rm -rf "$cache/unpacked/$package"
            dpkg-deb -x "$deb" "$cache/unpacked/$package"
            touch "$cache/unpacked/$package/.unpacked"
        fi
    done
}

set_dir() { echo "$cache/sets/$1-r$recipe-s$seed-n$count"; }

make_set() {
    local name="$1" dir
    dir="$(set_dir "$name")"
    [ -d "$dir" ] && return
    mkdir -p "$cache/sets"
    if [ "$name" = photos ] || [ "$name" = lowtexture ]; then
        fetch_sources
        local roots=() entry flat=()
        for entry in "${sources[@]}"; do roots+=("${entry%%:*}/${entry#*:}"); done
        [ "$name" = lowtexture ] && flat=(--low-texture)
        # Relative roots keep the cache's location out of the manifest.
        (cd "$cache/unpacked" && "$maker" --out "$dir" --count "$count" --seed "$seed" \
            "${flat[@]}" --photos "${roots[@]}")
    else
        "$maker" --out "$dir" --count "$count" --seed "$seed" --generated
    fi
}

for name in $sets; do
    case "$name" in
    photos | generated | lowtexture) make_set "$name" ;;
    *) echo "unknown set $name (photos, generated, lowtexture)" >&2; exit 1 ;;
    esac
done
if compgen -G "$cache/debs/*.deb" >/dev/null; then
    echo "source packages: $(cd "$cache/debs" && ls -1 *.deb | sed 's/_all\.deb$//' | tr '\n' ' ')"
fi

# --- the runs ------------------------------------------------------------------------------

export XDG_DATA_HOME="$cache/settings" # no user settings: both programs use the defaults
mkdir -p "$XDG_DATA_HOME"
cli_settings=()
if [ -n "${SETTINGS:-}" ]; then
    cli_settings=(--settings "$SETTINGS")
    export QVX_REFERENCE_SETTINGS="$SETTINGS"
fi
export QVX_REFERENCE_THREADS=2 QVX_REFERENCE_BUDGET="$budget" QVX_REFERENCE_PRIORITY="${PRIORITY:-idle}"
results="$cache/results"
mkdir -p "$results"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%.0f", 100 * (v[NR] - v[1]) / v[int((NR + 1) / 2)] }'; }

# Near-copies that ended up in one group with their original (from the manifest and the XML).
copies_found() {
    awk -v root="$1/" '
        FNR == NR { if ($2 == "copy") original[$1] = $3; next }
        /<Match[0-9]+>/ { group++ }
        /<FileName>/ { sub(/.*<FileName>/, ""); sub(/<\/FileName>.*/, "")
                      if (index($0, root) == 1) $0 = substr($0, length(root) + 1)
                      in_group[$0] = group }
        END { for (c in original) { total++; if (c in in_group && original[c] in in_group && in_group[c] == in_group[original[c]]) found++ }
              printf "%d of %d", found, total }' FS='\t' "$1/manifest.tsv" FS=' ' "$2"
}

run_cli() { # set dir, result file
    local code=0 line real cpu
    local TIMEFORMAT='%3R %3U %3S' # wall, user and system seconds of the program
    { time QUORVEX_STAGE_TIMES=1 "$cli" --folder "$1" --xml "$work/out.xml" --threads 2 --quiet \
        "${cli_settings[@]}" 2>"$work/cli.err"; } 2>"$work/cli.time" || code=$?
    if [ "$code" -ne 0 ]; then
        echo "quorvex-cli exited $code:" >&2
        cat "$work/cli.err" >&2
        exit 1
    fi
    line="$(grep 'stage times' "$work/cli.err" || true)"
    [ -n "$line" ] || { echo "quorvex-cli printed no stage times" >&2; exit 1; }
    real="$(awk '{ printf "%d", $1 * 1000 }' "$work/cli.time")"
    cpu="$(awk '{ printf "%d", ($2 + $3) * 1000 }' "$work/cli.time")"
    # whole count list load compare groups pictures cpu (milliseconds)
    echo "$line" | sed -E "s/.*count ([0-9]+), list ([0-9]+), load ([0-9]+), compare ([0-9]+), groups ([0-9]+)[^;]*; pictures: ([0-9]+).*/$real \1 \2 \3 \4 \5 \6 $cpu/" >>"$2"
    printf '  quorvex-cli  %8.3f s, cpu %.3f s  (%s)  groups %s, near-copies with their original %s\n' \
        "$(awk -v m="$real" 'BEGIN { print m / 1000 }')" "$(awk -v m="$cpu" 'BEGIN { print m / 1000 }')" \
        "${line#stage times (ms): }" "$(grep -c '<Match[0-9]*>' "$work/out.xml" || true)" \
        "$(copies_found "$1" "$work/out.xml")"
}

run_reference() { # set dir, result file
    local line
    line="$("$reference" "$1")"
    # wall cpu (seconds)
    echo "$line" | sed -E 's/^reference compare: ([0-9.]+) s, cpu ([0-9.]+) s.*/\1 \2/' >>"$2"
    echo "  reference    ${line#reference compare: }"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
    for name in $sets; do
        dir="$(set_dir "$name")"
        if [ "$r" -eq 1 ]; then
            : >"$results/$name.cli" && : >"$results/$name.reference"
            find "$dir" -type f -exec cat {} + >/dev/null # a warm file cache for both programs
        fi
        echo "round $r $name (load average $(cut -d' ' -f1 /proc/loadavg))"
        # Alternating order cancels a drift of the machine's speed.
        if ((r % 2)); then
            run_cli "$dir" "$results/$name.cli"
            run_reference "$dir" "$results/$name.reference"
        else
            run_reference "$dir" "$results/$name.reference"
            run_cli "$dir" "$results/$name.cli"
        fi
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
for name in $sets; do
    cli_file="$results/$name.cli"
    ref_file="$results/$name.reference"
    whole="$(awk '{ print $1 / 1000 }' "$cli_file" | median)"
    ref="$(awk '{ print $1 }' "$ref_file" | median)"
    ratios="$(paste -d' ' "$cli_file" "$ref_file" | awk '{ print $9 / ($1 / 1000) }')"
    cpu_ratios="$(paste -d' ' "$cli_file" "$ref_file" | awk '{ print $10 / ($8 / 1000) }')"
    echo "$name: $(awk 'NR == 1 { print $7 }' "$cli_file") pictures, $rounds rounds, medians"
    printf '  whole search  %8.3f s  (spread %s %%), cpu %.3f s\n' "$whole" \
        "$(awk '{ print $1 }' "$cli_file" | spread)" "$(awk '{ print $8 / 1000 }' "$cli_file" | median)"
    printf '  reference     %8.3f s  (spread %s %%), cpu %.3f s\n' "$ref" \
        "$(awk '{ print $1 }' "$ref_file" | spread)" "$(awk '{ print $2 }' "$ref_file" | median)"
    printf '  ratio reference / whole search: %.2f (of medians), %.2f (median of rounds, %.2f to %.2f)\n' \
        "$(awk -v a="$ref" -v b="$whole" 'BEGIN { print a / b }')" "$(echo "$ratios" | median)" \
        "$(echo "$ratios" | sort -g | head -n 1)" "$(echo "$ratios" | sort -g | tail -n 1)"
    printf '  ratio of processor times: %.2f (median of rounds, %.2f to %.2f)\n' \
        "$(echo "$cpu_ratios" | median)" "$(echo "$cpu_ratios" | sort -g | head -n 1)" \
        "$(echo "$cpu_ratios" | sort -g | tail -n 1)"
    printf '  share of the whole search:'
    for i in 2 3 4 5 6; do
        stage=(x x count list load compare groups)
        printf ' %s %.1f %%,' "${stage[$i]}" "$(awk -v c="$i" '{ print 100 * $c / $1 }' "$cli_file" | median)"
    done
    printf ' rest (start-up, XML, exit) %.1f %%\n' \
        "$(awk '{ print 100 * ($1 - $2 - $3 - $4 - $5 - $6) / $1 }' "$cli_file" | median)"
done
echo "goal: on photos, reference / whole search >= 20"
