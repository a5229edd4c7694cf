#!/bin/sh
# Folder-level include edges of the libraries, and a refusal of any that
# points up.  Dependencies point one way: the entry points (exports/) reach
# the subsystems, the read and write dispatch (dispatch/) reaches the
# conversions and the formats it chooses between, the subsystems reach
# core/, core/ reaches only the stand-in (win32/, through include/), and the
# stand-in reaches none of the library.
# The printer module (printer/) and the display module (xdisplay/) stand
# above them all: the stand-in loads them at run time, nothing links them.
# The folders stand below in that order, top first; a folder may include
# from those after it, never from one before it, so no cycle can form.
#
# The same order holds at link level, where a call through the public header
# (an exported q9_ name) or a declaration in a lower folder's header hides the
# edge from the includes: given a build folder, every object the libraries
# are built from is read with nm, each symbol one object uses is found in
# the object that defines it, and a use from a folder of a symbol defined in
# one above it fails as an upward include does.
#
#   tools/check-layering.sh [SOURCE_DIR [BUILD_DIR]]
#
# Prints one "from -> to" line per include edge and per link edge; exits 1
# when an edge points up.  Without BUILD_DIR the link pass reads build/test
# when it is there and says it was skipped when it is not; a BUILD_DIR with
# no objects is an error.
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
build=${2:-}
cd "$root" || exit 2
folders="printer xdisplay exports interop dispatch edit convert display palette formats fileio core win32"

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

# ---- link level ----------------------------------------------------------------
# The objects of the image library, the stand-in and its two modules; the
# folder of an object is the first path part below its target's folder
# (CMakeFiles/q9img_objects.dir/formats/gif/gif_read.cpp.o is in formats/).
explicit_build=1
if [ -z "$build" ]; then
    explicit_build=0
    build=$root/build/test
fi
# An object whose source is gone (a file moved or removed since that build)
# is left out.
objects=$(find "$build/CMakeFiles" \( -path '*/q9img_objects.dir/*' -o -path '*/q9win.dir/*' \
            -o -path '*/q9print.dir/*' -o -path '*/q9x.dir/*' \) -name '*.o' 2>/dev/null | sort |
    while read -r object; do
        source=${object#*.dir/}
        [ -f "$root/${source%.o}" ] && echo "$object"
    done)
if [ -z "$objects" ]; then
    if [ $explicit_build -eq 1 ]; then
        echo "check-layering: no objects of the libraries under $build" >&2
        exit 2
    fi
    echo "check-layering: no build at $build; the link-level pass was skipped"
    exit $status
fi
command -v nm >/dev/null 2>&1 || { echo "check-layering: nm is needed for the link-level pass" >&2; exit 2; }

# nm -A prints "object: value type symbol" for a definition and
# "object: U symbol" for a use.  A symbol is defined where it has a global or
# weak definition; a use is upward when no folder defining the symbol stands
# at or below the using folder.  One line per folder edge, with one symbol
# that makes it.
link_edges=$(
    echo "$objects" | xargs nm -A 2>/dev/null | awk -v order="$folders" '
        BEGIN { n = split(order, names, " "); for (i = 1; i <= n; ++i) level[names[i]] = i }
        {
            object = $1; sub(/:$/, "", object)
            type = $(NF - 1); symbol = $NF
            folder = object; sub(/^.*\.dir\//, "", folder); sub(/\/.*$/, "", folder)
            if (!(folder in level)) next
            if (type == "U") { if (!((folder, symbol) in used)) { used[folder, symbol] = 1; uses[++count] = folder SUBSEP symbol } }
            else if (type ~ /^[TDBRCVWGSiu]$/) {
                if (!(symbol in lowest) || level[folder] > level[lowest[symbol]]) lowest[symbol] = folder
                defined[symbol, folder] = 1
            }
        }
        END {
            for (i = 1; i <= count; ++i) {
                split(uses[i], part, SUBSEP); from = part[1]; symbol = part[2]
                if (!(symbol in lowest)) continue          # from outside: the C++ library, libc, peers
                to = lowest[symbol]
                if (to == from || ((symbol, from) in defined)) continue
                if (!((from, to) in edge)) { edge[from, to] = symbol; print from, to, symbol }
            }
        }' | sort -k1,1 -k2,2 -u
)
link_status=0
if [ -n "$link_edges" ]; then
    echo "$link_edges" | awk '{ print $1 " -> " $2 " (link)" }'
    echo "$link_edges" | {
        up=0
        while read -r from to symbol; do
            if [ "$(level "$from")" -gt "$(level "$to")" ]; then
                name=$(echo "$symbol" | c++filt 2>/dev/null || echo "$symbol")
                echo "check-layering: $from/ uses $name, defined in $to/, which stands above it" >&2
                up=1
            fi
        done
        exit $up
    } || link_status=1
fi
[ $link_status -eq 0 ] && echo "check-layering: every link-level use points down"
[ $link_status -ne 0 ] && status=1
exit $status
