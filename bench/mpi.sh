#!/usr/bin/env bash
# One search with quorvex-cli and with quorvex-mpi over 1 and 2 processes on this machine (2
# threads in all each time: one process with 2 threads, or two with 1), cold (--no-cache), XML
# written: the whole run, its stages (QUORVEX_STAGE_TIMES of the first process), the bytes each
# process sent, and whether the XML is the same as quorvex-cli's. The pictures are a generated
# set of bench/million.sh (COUNT, 10 000 by default) or any folder (SET). Rounds alternate the
# order of the three runs. The figures feed the model of time against machines on the issue.
# Run by hand, never by scripts/test.sh.
#
#   bench/mpi.sh
#   ROUNDS=3 COUNT=100000 bench/mpi.sh
#   SET=~/.cache/quorvex/photoset/sets/photos-r1-s20250101-n10000 bench/mpi.sh
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${ROUNDS:-2}"
count="${COUNT:-10000}"
build="${BUILD:-release}"
. bench/support/manyfiles.sh
cmake --build --preset "$build" -j2 --target quorvex-mpi >/dev/null
folder="${SET:-$sets/n$count}"
[ -n "${SET:-}" ] || make_manyfiles "$folder" "$count"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
: >"$work/settings.ini"
export XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export QUORVEX_STAGE_TIMES=1 OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

run() { # label, then the command before the options
    local label="$1"
    shift
    local start end
    start=$(date +%s.%N)
    "$@" --folder "$folder" --xml "$work/$label.xml" --settings "$work/settings.ini" \
        --no-cache --nocountwarning --quiet 2>"$work/err" || {
        cat "$work/err" >&2
        exit 1
    }
    end=$(date +%s.%N)
    stage() { { grep -o "$1 [0-9]*" "$work/err" || true; } | head -n 1 | awk '{printf "%.2f", $2 / 1000}'; }
    local sent same=-
    sent=$({ grep -o '[0-9]* bytes sent' "$work/err" || true; } | awk '{s = s (s ? "+" : "") $1} END {print s}')
    [ "$label" = cli ] || { cmp -s "$work/cli.xml" "$work/$label.xml" && same=yes || same=NO; }
    printf '%-22s %8.2f %8s %9s %8s %14s %5s\n' "$label" "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" \
        "$(stage load)" "$(stage compare)" "$(stage groups)" "${sent:--}" "$same"
}

cli="$bin/src/app/quorvex-cli"
mpi="$bin/src/app/quorvex-mpi"
echo "$(find "$folder" -type f | wc -l) files in $folder"
printf '%-22s %8s %8s %9s %8s %14s %5s\n' run "whole s" "load s" "compare s" "groups s" \
    "bytes sent" "same"
for round in $(seq "$rounds"); do
    if [ $((round % 2)) = 1 ]; then
        run cli "$cli" --threads 2
        run mpi-1x2 mpirun -n 1 "$mpi" --threads 2
        run mpi-2x1 mpirun -n 2 "$mpi" --threads 1
    else
        run cli "$cli" --threads 2
        run mpi-2x1 mpirun -n 2 "$mpi" --threads 1
        run mpi-1x2 mpirun -n 1 "$mpi" --threads 2
    fi
done
