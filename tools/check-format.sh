#!/bin/sh
# Every C and C++ source keeps the layout `.clang-format` writes down.  Names
# the files clang-format would change and exits 1 when there are any; run
# `tools/check-format.sh --fix` to rewrite them in place.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
fix=0
[ "${1:-}" = "--fix" ] && fix=1
cd "$root" || exit 2
command -v clang-format >/dev/null 2>&1 || { echo "clang-format is not installed" >&2; exit 2; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files '*.c' '*.cpp' '*.h')
else
    files=$(find . -path ./build -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi

status=0
for file in $files; do
    [ -f "$file" ] || continue
    if [ $fix -eq 1 ]; then
        clang-format -i "$file"
    elif ! clang-format "$file" | cmp -s - "$file"; then
        echo "$file: not in the project's layout (tools/check-format.sh --fix)"
        status=1
    fi
done
exit $status
