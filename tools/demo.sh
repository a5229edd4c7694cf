#!/bin/sh
# The demo: converts the bundled sample image to every format the library
# writes and shows what q9img info reads back from each file.  A format whose
# codec is not built yet is skipped with the library's message.
# Usage: tools/demo.sh BUILD_DIR   (make demo passes "build")
set -u
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$root/$build ;; esac
q9img=$build/bin/q9img
sample=$root/samples/sample.bmp
out=$build/demo

if [ ! -x "$q9img" ]; then
    echo "demo: $q9img is not built (run make build)" >&2
    exit 1
fi
mkdir -p "$out"
rm -f "$out"/sample.*

echo "== q9img info $sample"
"$q9img" info "$sample" || exit 1

written=""
skipped=0
# name, then the convert options for it
for target in "bmp" "tga" "tif" "tif-g4:--depth bw-g4" "pcx" "dcx" "gif" "jpg:--quality 85" "fax"; do
    name=${target%%:*}
    options=""
    case $target in *:*) options=${target#*:} ;; esac
    extension=${name%%-*}
    file=$out/sample${name#"$extension"}.$extension
    # shellcheck disable=SC2086
    if message=$("$q9img" convert "$sample" "$file" $options 2>&1 >/dev/null); then
        written="$written $file"
    else
        echo "== skipped $(basename "$file"): $message"
        skipped=$((skipped + 1))
    fi
done

for file in $written; do
    echo
    echo "== q9img info $file  ($(wc -c <"$file" | tr -d ' ') bytes)"
    "$q9img" info "$file" 2>&1 || echo "(written, but not read back)"
done
echo
echo "demo: wrote $(echo $written | wc -w) files in $out, skipped $skipped"
[ -n "$written" ]
