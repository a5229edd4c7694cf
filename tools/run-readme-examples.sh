#!/usr/bin/env bash
# Runs every command of the README's sh blocks, word for word, the way a new
# user would from a fresh clone: in a scratch folder holding what the
# repository ships (samples/), with the built command first on the PATH.
# Every line must succeed, and every image or PDF file the lines leave behind
# must read back (q9img info, pdfinfo).  A block right after the line
# "<!-- the README test does not run this block: REASON -->" is left out
# (building and installing the project itself, a C compiler run, a printer
# queue that a fresh machine lacks).
#   tools/run-readme-examples.sh BUILD_DIR [README]
set -uo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
readme=${2:-$root/README.md}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$root/samples" "$scratch/samples"
export PATH="$build/bin:$PATH"
export Q9_PROFILE="$scratch/win.ini"
export CUPS_SERVER="$scratch/no-scheduler-here.sock"
printf '[windows]\ndevice=README printer,PDF,%s/printed.pdf\n' "$scratch" > "$Q9_PROFILE"

# The blocks' lines, one command a line (a line ending in \ goes on).
lines=$(awk '
    /^<!-- the README test does not run this block/ { skip = 1; next }
    /^```sh$/ { inside = 1; next }
    /^```/ && inside { inside = 0; skip = 0; next }
    inside && !skip { print }
' "$readme" | sed -e 's/[[:space:]]#.*$//' -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d')

failed=0
count=0
cd "$scratch"
while IFS= read -r line; do
    count=$((count + 1))
    if ! output=$(bash -c "set -eo pipefail; $line" 2>&1); then
        echo "README line failed: $line" >&2
        echo "$output" | sed 's/^/    /' >&2
        failed=1
    fi
done <<<"$lines"

# What the lines made must read back.
while IFS= read -r -d '' file; do
    case "$file" in
    *.pdf) pdfinfo "$file" >/dev/null 2>&1 || { echo "README output does not read: $file" >&2; failed=1; } ;;
    *.bmp|*.dib|*.gif|*.pcx|*.dcx|*.tga|*.tif|*.jpg|*.png|*.fax)
        q9img info "$file" >/dev/null 2>&1 || { echo "README output does not read: $file" >&2; failed=1; } ;;
    esac
    [ -s "$file" ] || { echo "README output is empty: $file" >&2; failed=1; }
done < <(find "$scratch" -path "$scratch/samples" -prune -o -type f -newer "$Q9_PROFILE" -print0)

[ "$count" -gt 0 ] || { echo "no README commands found" >&2; exit 1; }
[ $failed -eq 0 ] && echo "run-readme-examples: all $count README commands ran and their outputs read back"
exit $failed
