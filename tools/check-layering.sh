#!/bin/sh
# Folder-level include edges of the libraries, and a refusal of any cycle
# among them.  Dependencies point one way: the entry points (exports/) reach
# the subsystems, the subsystems reach core/, core/ reaches only the stand-in
# (win32/, through include/), and the stand-in reaches none of the library.
#
# Prints one "from -> to" line per edge; exits 1 when the edges hold a cycle
# or when core/ or win32/ reach up.
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
folders="exports interop display palette convert edit formats fileio core win32"

is_folder() {
    for known in $folders; do
        [ "$known" = "$1" ] && return 0
    done
    return 1
}

edges=$(
    for from in $folders; do
        [ -d "$from" ] || continue
        # An include names its folder as its first path part; a bare name is
        # the including file's own folder (or a public header).
        grep -rhE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/[^"]+"' "$from" \
                --include='*.cpp' --include='*.h' |
            sed -E 's/^[^"]*"([^/"]+)\/.*$/\1/' | sort -u |
            while read -r to; do
                if [ "$to" != "$from" ] && is_folder "$to"; then echo "$from $to"; fi
            done
    done
)

status=0
if [ -n "$edges" ]; then
    echo "$edges" | sed 's/ / -> /'
    for bottom in core win32; do
        if echo "$edges" | grep -q "^$bottom "; then
            echo "check-layering: $bottom/ includes from a folder above it" >&2
            status=1
        fi
    done
    # tsort names the folders of a loop on standard error and fails.
    if ! echo "$edges" | tsort >/dev/null; then
        echo "check-layering: the folders above include each other in a cycle" >&2
        status=1
    fi
fi
[ $status -eq 0 ] && echo "check-layering: no cycle"
exit $status
