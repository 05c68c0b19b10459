#!/usr/bin/env bash
# The quick scan against the full scan: whole quorvex-cli searches (start to exit, JSON written,
# no cache read or written) of the same full-size pictures in the same run, at the default
# settings and at a strict one (difference 5 %, tolerances 15), and the bare decode loop of the
# same files (bench/tools/quickscan_decodeloop: one thread, no helpers) to show where the floor
# is now. Run by hand, never by scripts/test.sh.
#
# The set (bench/tools/fullsize_maker, from a fixed seed, cached in
# ${XDG_CACHE_HOME:-~/.cache}/quorvex/fullsize): COUNT photographs of 8 to 12 megapixels made
# from the photographs Debian packages ship (bench/photoset.sh fetches them), a quarter of them
# progressive, with near-copies of every third; RAW (DNG with a 1620-wide JPEG preview) and HEIC
# (with a 320-pixel thumbnail) pictures beside them, searched on their own.
#
# Reported: seconds of each search and the full/quick ratio, with the pairs of pictures that share
# a group in the full and the quick search (a pair added between two groups joins them, so this
# count multiplies a single change); then the quality proper: every pair of the JPEG set held
# against the search's pixel rule with the full and with the quick compare bitmaps
# (quickscan_decodeloop --pairs): the share of the full scan's matching pairs the quick one finds,
# the pairs it adds and the pairs it loses.
#
#   bench/quickscan.sh
#   ROUNDS=3 bench/quickscan.sh
#
# Environment: ROUNDS (1; rounds alternate which search runs first), COUNT (520), SEED
# (20250101), EVERY (3: the decode loop takes every EVERY-th JPEG), BUILD (release).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${ROUNDS:-1}"
count="${COUNT:-520}"
seed="${SEED:-20250101}"
every="${EVERY:-3}"
build="${BUILD:-release}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvex"
photos="$cache/photoset/unpacked"

cmake --preset "$build" >/dev/null
cmake --build --preset "$build" -j2 --target quorvex-cli quorvex-decoder fullsize_maker \
    quickscan_decodeloop
bin="$PWD/build/$build"
cli="$bin/src/app/quorvex-cli"
recipe="$("$bin/bench/fullsize_maker" --recipe)"

if [ ! -d "$photos" ]; then
    echo "No photographs in $photos: run bench/photoset.sh once (it fetches them)." >&2
    exit 1
fi
set_dir="$cache/fullsize/r$recipe-s$seed-n$count"
if [ ! -d "$set_dir" ]; then
    echo "making the full-size set in $set_dir (once)"
    roots=()
    for package in desktop-base gnome-backgrounds plasma-workspace-wallpapers ukui-wallpapers; do
        [ -d "$photos/$package/usr/share" ] && roots+=("$photos/$package/usr/share")
    done
    rm -rf "$set_dir.tmp"
    "$bin/bench/fullsize_maker" --out "$set_dir.tmp" --count "$count" --seed "$seed" \
        --photos "${roots[@]}"
    mv "$set_dir.tmp" "$set_dir"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The program's defaults, whatever the user's settings say.
: >"$work/empty.ini"
export XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"

# search NAME FOLDER [options...]: one whole search; its seconds are appended to NAME.times.
search() {
    local name="$1" folder="$2"
    shift 2
    local start end
    start="$(date +%s.%N)"
    "$cli" --folder "$folder" --json "$work/$name.json" --settings "$work/empty.ini" \
        --no-cache --nocountwarning --quiet "$@"
    end="$(date +%s.%N)"
    echo "$start $end" | awk '{printf "%.3f\n", $2 - $1}' >>"$work/$name.times"
}

strict=(--difference 50 --tolerance 15 15 15 15)
for ((round = 1; round <= rounds; round++)); do
    echo "round $round of $rounds"
    for set in jpeg raw heic; do
        for setting in default strict; do
            opts=()
            [ "$setting" = strict ] && opts=("${strict[@]}")
            if ((round % 2)); then
                search "$set-$setting-full" "$set_dir/$set" "${opts[@]}"
                search "$set-$setting-quick" "$set_dir/$set" "${opts[@]}" --quick
            else
                search "$set-$setting-quick" "$set_dir/$set" "${opts[@]}" --quick
                search "$set-$setting-full" "$set_dir/$set" "${opts[@]}"
            fi
        done
    done
done

echo
echo "Whole searches, $(nproc) CPUs, cold cache (--no-cache), median of $rounds round(s):"
python3 - "$work" <<'EOF'
import json, os, statistics, sys
work = sys.argv[1]

def pairs(name):
    with open(os.path.join(work, name + ".json")) as f:
        doc = json.load(f)
    out = set()
    for group in doc["groups"]:
        paths = [p["path"] for p in group["pictures"]]
        listed = group.get("pairs")
        if listed is None:  # older files: every two members of a group
            listed = [{"first": i, "second": j} for i in range(len(paths))
                      for j in range(i + 1, len(paths))]
        for pair in listed:
            a, b = paths[pair["first"]], paths[pair["second"]]
            out.add((min(a, b), max(a, b)))
    return out, doc["settings"].get("quick")

def seconds(name):
    with open(os.path.join(work, name + ".times")) as f:
        return statistics.median(float(line) for line in f if line.strip())

print(f"{'set':6} {'setting':8} {'full s':>8} {'quick s':>8} {'full/quick':>10} "
      f"{'grouped':>8} {'found':>8} {'added':>6} {'lost':>5}")
for s in ("jpeg", "raw", "heic"):
    for setting in ("default", "strict"):
        full, fq = pairs(f"{s}-{setting}-full")
        quick, qq = pairs(f"{s}-{setting}-quick")
        assert fq is False and qq is True, "the JSON must record the quick scan"
        tf, tq = seconds(f"{s}-{setting}-full"), seconds(f"{s}-{setting}-quick")
        found = len(full & quick)
        share = 100.0 * found / len(full) if full else 100.0
        print(f"{s:6} {setting:8} {tf:8.2f} {tq:8.2f} {tf / tq:9.2f}x "
              f"{len(full):8d} {share:7.2f}% {len(quick - full):6d} {len(full - quick):5d}")
EOF

echo
echo "Matching pairs of the JPEG set by the pixel rule, quick bitmaps against full ones:"
"$bin/bench/quickscan_decodeloop" --pairs "$set_dir/jpeg"

echo
echo "Bare decode loop, one thread, every $every-th file of each set (ms per picture):"
"$bin/bench/quickscan_decodeloop" --every "$every" "$set_dir/jpeg" "$set_dir/raw" "$set_dir/heic"
