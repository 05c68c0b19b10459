#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo pass their validators (no network: the screenshot
# addresses are not fetched), the newest release is the program's version and every screenshot
# named is kept in data/screenshots.
#   check_metadata.sh APPSTREAMCLI DESKTOP_FILE_VALIDATE SOURCE_DIR METAINFO VERSION
set -euo pipefail
appstreamcli=$1 desktop_file_validate=$2 source=$3 metainfo=$4 version=$5
status=0

"$desktop_file_validate" "$source/resources/quorvex.desktop" || status=1
"$appstreamcli" validate --no-net --pedantic "$metainfo" || status=1

newest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
if [ "$newest" != "$version" ]; then
    echo "the newest release in the metainfo is \"$newest\", the program's version is $version"
    status=1
fi
shots=$(sed -n 's#.*<image[^>]*>.*/\([^/<]*\)</image>.*#\1#p' "$metainfo")
[ -n "$shots" ] || { echo "the metainfo names no screenshot"; status=1; }
for shot in $shots; do
    if [ ! -s "$source/data/screenshots/$shot" ]; then
        echo "screenshot $shot is not in data/screenshots"
        status=1
    fi
done
exit $status
