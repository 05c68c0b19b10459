# Shared by the scripts that search sets of bench/tools/manyfiles_maker with whole quorvex-cli
# runs (bench/million.sh, bench/against.sh); sourced from the top of the tree. Checks for GNU
# time (the peak memory), builds what the runs need in $build and sets $bin and $sets.
if [ ! -x /usr/bin/time ]; then
    echo "GNU time is needed for the peak memory: apt-get install time" >&2
    exit 1
fi
cmake --preset "$build" >/dev/null
cmake --build --preset "$build" -j2 --target quorvex-cli quorvex-decoder manyfiles_maker >/dev/null
bin="$PWD/build/$build"
sets="${XDG_CACHE_HOME:-$HOME/.cache}/quorvex/manyfiles"

# make_manyfiles DIR COUNT [SEED]: the set, made once and kept.
make_manyfiles() {
    [ -d "$1" ] && return
    echo "making $2 pictures in $1 (once)" >&2
    rm -rf "$1.tmp"
    mkdir -p "$(dirname "$1")"
    "$bin/bench/manyfiles_maker" --out "$1.tmp" --count "$2" ${3:+--seed "$3"}
    mv "$1.tmp" "$1"
}
