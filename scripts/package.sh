#!/usr/bin/env bash
# Builds the Debian package quorvex_VERSION_amd64.deb (debhelper; VERSION is the CMake project's)
# from this tree, puts it at the top of the tree and checks it with lintian.
#
#   scripts/package.sh [--check] [--output DIR]
#
#   --check        then also: runs the package's programs from a copy of its files in a fresh
#                  folder, installs it with apt-get, runs the installed quorvex-cli and quorvex
#                  from /usr/bin on generated pictures, and purges it (also when a step fails),
#                  checking that none of its files are left.
#   --output DIR   where the .deb goes (default: the top of the tree)
#
# The programs are compiled in build/package/ (release, without tests and benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
check=0
output=$top
while (($#)); do
    case "$1" in
    --check) check=1 ;;
    --output)
        output=$(cd "${2:?--output needs a folder}" && pwd)
        shift
        ;;
    *)
        echo "usage: scripts/package.sh [--check] [--output DIR]" >&2
        exit 1
        ;;
    esac
    shift
done

scripts/deps.sh
version=$(sed -n 's/^project(Quorvex VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt's project()" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb=quorvex_${version}_${arch}.deb

# dpkg-buildpackage writes next to the package folder, so the package folder is a stage under
# build/: a copy of packaging/debian with a changelog for this version. The build folder in it is
# kept between runs.
stage=build/package/quorvex-$version
rm -rf "$stage/debian" build/package/quorvex_*
mkdir -p "$stage"
cp -r packaging/debian "$stage/debian"
date=$(git log -1 --format=%cD 2>/dev/null || date -R)
cat >"$stage/debian/changelog" <<EOF
quorvex ($version) unstable; urgency=medium

  * Quorvex $version. The release notes are in the AppStream metainfo,
    /usr/share/metainfo/com.keltravo.quorvex.metainfo.xml.

 -- Keltravo <packages@keltravo.com>  $date
EOF

(
    cd "$stage"
    export QUORVEX_SOURCE=$top
    export DEB_BUILD_OPTIONS="nocheck noddebs parallel=$(nproc)"
    dpkg-buildpackage --build=binary --no-sign --no-pre-clean
)
mv "build/package/$deb" "$output/$deb"
echo "Built $output/$deb"

# Errors and warnings fail. None is overridden; an override (packaging/debian/
# quorvex.lintian-overrides) must say why in a comment above it.
lintian --fail-on error,warning --info --show-overrides "$output/$deb"
echo "lintian: no errors or warnings"

((check)) || exit 0

scratch=$(mktemp -d)
installed=0
cleanup() {
    local status=$?
    if ((installed)) || dpkg-query -W -f='${Status}' quorvex 2>/dev/null | grep -q installed; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 quorvex \
            >/dev/null || status=1
    fi
    rm -rf "$scratch"
    exit $status
}
trap cleanup EXIT

# Settings, cache and logs of these runs stay in the scratch folder.
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/data XDG_CACHE_HOME=$scratch/home/cache
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
python3 packaging/make-pictures.py "$scratch/pictures"

# One search: exit 0, one group of the two copies, no picture that could not be decoded.
search() {
    local cli=$1 json=$scratch/result.json
    rm -f "$json"
    "$cli" --folder "$scratch/pictures" --json "$json" --quiet
    python3 - "$json" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
groups = [sorted(m["path"].rsplit("/", 1)[1] for m in g["pictures"]) for g in result["groups"]]
problems = result.get("problems", [])
if groups != [["a.png", "a_copy.png"]] or problems:
    sys.exit(f"unexpected search result: groups {groups}, problems {problems}")
EOF
}

# The package's files copied to a fresh folder: the programs find their helper there, and no
# file names the folder they were built in.
dpkg-deb -x "$output/$deb" "$scratch/root"
if grep -rlF "$top/$stage/build" "$scratch/root"; then
    echo "the files above name the build folder $top/$stage/build" >&2
    exit 1
fi
search "$scratch/root/usr/bin/quorvex-cli"
echo "The package's files run from a fresh folder."

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$output/$deb" \
    >/dev/null
installed=1
mapfile -t files < <(dpkg-query -L quorvex)
[ "$(/usr/bin/quorvex-cli --version)" = "quorvex-cli $version" ]
search /usr/bin/quorvex-cli
/usr/bin/quorvex --folder "$scratch/pictures" --xml "$scratch/result.xml" --nocountwarning --quit
[ -s "$scratch/result.xml" ]
for path in /usr/share/man/man1/quorvex.1.gz /usr/share/man/man1/quorvex-cli.1.gz \
    /usr/share/applications/quorvex.desktop /usr/share/metainfo/com.keltravo.quorvex.metainfo.xml \
    /usr/share/bash-completion/completions/quorvex-cli /usr/libexec/quorvex/quorvex-decoder; do
    [ -e "$path" ] || { echo "the package did not install $path" >&2; exit 1; }
done
# Tab after "quorvex-cli --js" gives --json.
completion=$(bash -c 'source /usr/share/bash-completion/bash_completion
    source /usr/share/bash-completion/completions/quorvex-cli
    COMP_WORDS=(quorvex-cli --js) COMP_CWORD=1 COMP_LINE="quorvex-cli --js" COMP_POINT=16
    _quorvex_cli quorvex-cli --js quorvex-cli 2>/dev/null; echo "${COMPREPLY[*]}"')
[ "$completion" = "--json" ] || { echo "completion of --js gave \"$completion\"" >&2; exit 1; }
echo "The installed programs search from /usr/bin."

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 quorvex >/dev/null
installed=0
left=()
for path in "${files[@]}"; do
    [ "$path" = /. ] && continue
    # Folders the package shares with others stay; its own files and folders must not.
    if [ -e "$path" ] && ! { [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; }; then
        left+=("$path")
    fi
done
if ((${#left[@]})); then
    printf 'left after the purge: %s\n' "${left[@]}" >&2
    exit 1
fi
echo "Purged; nothing of the package is left."
