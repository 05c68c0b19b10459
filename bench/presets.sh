#!/usr/bin/env bash
# How well candidate search settings separate near-copies from pictures that merely look alike,
# on the real-photo set of bench/photoset.sh (tiles cut from photographs, a fifth of them
# near-copies whose originals the manifest names). For each candidate, one quorvex-cli search
# (JSON written, cache on so later candidates of the same compare size load quickly) and:
#   recall     share of the true pairs that end up in one group
#   precision  share of the pairs in the reported groups that are true
# A true pair is two pictures of one family: an original and its near-copies. Pairs are counted
# within groups, as a person sees them: a group of 40 dark skies costs 780 false pairs.
#
#   bench/presets.sh                   # 2000 pictures, the candidates below
#   COUNT=10000 bench/presets.sh
#   CANDIDATES="100:25 20:12:75:nochain" bench/presets.sh
#                                      # DIFFERENCE:TOLERANCE[:SIZE[:nochain]] each
#
# Environment: COUNT (2000), SEED (20250101), CANDIDATES, THREADS (2), CLI (a quorvex-cli to
# run instead of the release build).
set -euo pipefail
cd "$(dirname "$0")/.."
count="${COUNT:-2000}"
seed="${SEED:-20250101}"
threads="${THREADS:-2}"
candidates="${CANDIDATES:-100:25 100:12 50:25 50:12 20:25 20:16 20:12 20:8 10:12 0:12 0:0}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvex/photoset"

# The sources of bench/photoset.sh, in the same cache.
sources=(
    desktop-base:usr/share
    gnome-backgrounds:usr/share
    plasma-workspace-wallpapers:usr/share
    ukui-wallpapers:usr/share
    stellarium-data:usr/share/stellarium/nebulae
)

if [ -z "${CLI:-}" ]; then
    cmake --preset release >/dev/null
    flock /tmp/qvx-build.lock cmake --build --preset release -j2 --target quorvex-cli photoset_maker
    cli="$PWD/build/release/src/app/quorvex-cli"
else
    cli="$CLI"
    flock /tmp/qvx-build.lock cmake --build --preset release -j2 --target photoset_maker
fi
maker="$PWD/build/release/bench/photoset_maker"
recipe="$("$maker" --recipe)"
dir="$cache/sets/photos-r$recipe-s$seed-n$count"

if [ ! -d "$dir" ]; then
    mkdir -p "$cache/debs" "$cache/unpacked" "$cache/sets"
    roots=()
    for entry in "${sources[@]}"; do
        package="${entry%%:*}"
        if ! compgen -G "$cache/debs/${package}_*.deb" >/dev/null; then
            (cd "$cache/debs" && apt-get download -q "$package")
        fi
        if [ ! -e "$cache/unpacked/$package/.unpacked" ]; then
            deb="$(compgen -G "$cache/debs/${package}_*.deb" | sort | tail -n 1)"
            rm -rf "$cache/unpacked/$package"
            dpkg-deb -x "$deb" "$cache/unpacked/$package"
            touch "$cache/unpacked/$package/.unpacked"
        fi
        roots+=("$package/${entry#*:}")
    done
    (cd "$cache/unpacked" && "$maker" --out "$dir" --count "$count" --seed "$seed" --photos "${roots[@]}")
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" # no user settings or cache
find "$dir" -type f -exec cat {} + >/dev/null

score() { # manifest, JSON: "recall precision true-pairs reported-pairs groups"
    python3 - "$1" "$2" "$dir" <<'EOF'
import json, sys, collections
manifest, results, root = sys.argv[1], sys.argv[2], sys.argv[3].rstrip('/') + '/'
family = {}
for line in open(manifest):
    if line.startswith('#') or line.startswith('name\t'):
        continue
    f = line.rstrip('\n').split('\t')
    family[f[0]] = f[2] if f[1] == 'copy' else f[0]
sizes = collections.Counter(family.values())
true_pairs = sum(n * (n - 1) // 2 for n in sizes.values())
groups = json.load(open(results))['groups']
reported = found = 0
for g in groups:
    names = [p['path'][len(root):] if p['path'].startswith(root) else p['path'] for p in g['pictures']]
    fams = collections.Counter(family.get(n, n) for n in names)
    n = len(names)
    reported += n * (n - 1) // 2
    found += sum(k * (k - 1) // 2 for k in fams.values())
print(f"{found / true_pairs:.3f} {found / reported if reported else 1:.3f} {true_pairs} {reported} {len(groups)}")
EOF
}

echo "set: $dir ($(grep -c $'\tcopy\t' "$dir/manifest.tsv") near-copies)"
printf '%-28s %8s %10s %10s %9s %8s %7s\n' settings recall precision "true found" reported groups seconds
for candidate in $candidates; do
    IFS=: read -r difference tolerance size chaining <<<"$candidate"
    size="${size:-75}"
    more=()
    [ "${chaining:-}" = nochain ] && more=(--no-chaining)
    start=$(date +%s.%N)
    "$cli" --folder "$dir" --json "$work/r.json" --threads "$threads" --quiet --nocountwarning \
        --size "$size" "$size" --difference "$difference" \
        --tolerance 25 "$tolerance" "$tolerance" "$tolerance" "${more[@]}" 2>"$work/err" ||
        { cat "$work/err" >&2; exit 1; }
    seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
    read -r recall precision truth reported groups <<<"$(score "$dir/manifest.tsv" "$work/r.json")"
    found=$(awk -v r="$recall" -v t="$truth" 'BEGIN { printf "%d", r * t + 0.5 }')
    printf '%-28s %8s %10s %10s %9s %8s %7s\n' \
        "diff $difference tol $tolerance size $size${chaining:+ $chaining}" "$recall" "$precision" "$found/$truth" \
        "$reported" "$groups" "$seconds"
done
