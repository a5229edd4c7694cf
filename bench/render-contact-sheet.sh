#!/usr/bin/env bash
# A contact sheet of what the standard workloads look like on each screen:
# the photo, a 256-colour image and the text page drawn side by side by
# `q9img render` on a 24-bit screen, a 4-bit screen and an 8-bit screen in each
# palette share mode (diffused), one row each, scaled down into one PNG.
#   bench/render-contact-sheet.sh [BUILD_DIR] [WORKLOAD_DIR] [OUT.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
workloads=${2:-${TMPDIR:-/tmp}/q9img-workloads}
out=${3:-contact-sheet.png}
if [ ! -f "$workloads/photo.bmp" ] || [ ! -f "$workloads/page.bmp" ]; then
    mkdir -p "$workloads"
    bash "$root/bench/make-workloads.sh" "$workloads"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
inputs=("$workloads/photo.bmp" "$workloads/photo256.gif" "$workloads/page.bmp")
rows=()
for screen in "24" "4" "8 1" "8 2" "8 3"; do
    set -- $screen
    name="screen$1${2:+-share$2}"
    "$build/bin/q9img" render "${inputs[@]}" -o "$scratch/$name.bmp" --screen "$1" ${2:+--share-mode $2 --method256 3}
    convert "$scratch/$name.bmp" -resize 1400x "$scratch/$name.png"
    rows+=("$scratch/$name.png")
done
convert "${rows[@]}" -append "$out"
echo "$out: rows 24-bit, 4-bit, 8-bit share modes 1, 2, 3"
