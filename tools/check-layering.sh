#!/bin/sh
# Folder-level include edges of the libraries, and a refusal of any that
# points up.  Dependencies point one way: the entry points (exports/) reach
# the subsystems, the subsystems reach core/, core/ reaches only the stand-in
# (win32/, through include/), and the stand-in reaches none of the library.
# The printer module (printer/) stands above them all: it is loaded by the
# stand-in at run time, not linked by anything.
# The folders stand below in that order, top first; a folder may include
# from those after it, never from one before it, so no cycle can form.
#
# Prints one "from -> to" line per edge; exits 1 when an edge points up.
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
folders="printer exports interop convert display palette edit formats fileio core win32"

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

# The position of a folder in the order above.
level() {
    position=0
    for known in $folders; do
        [ "$known" = "$1" ] && { echo $position; return; }
        position=$((position + 1))
    done
}

status=0
if [ -n "$edges" ]; then
    echo "$edges" | sed 's/ / -> /'
    echo "$edges" | {
        up=0
        while read -r from to; do
            if [ "$(level "$from")" -gt "$(level "$to")" ]; then
                echo "check-layering: $from/ includes from $to/, which stands above it" >&2
                up=1
            fi
        done
        exit $up
    } || status=1
fi
[ $status -eq 0 ] && echo "check-layering: every include points down"
exit $status
