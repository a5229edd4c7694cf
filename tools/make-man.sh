#!/bin/sh
# Makes the manual pages of the q9img command from its own --help texts, so
# the two cannot drift: q9img.1 from `q9img --help`, and q9img-COMMAND.1 for
# every command the main help lists, from `q9img COMMAND --help`.
#
# usage: make-man.sh Q9IMG VERSION OUTDIR
set -eu
q9img=$1
version=$2
out=$3
mkdir -p "$out"

# The help text as a roff block kept as it stands: backslashes doubled, and a
# line that begins with a dot or an apostrophe shielded from roff.
verbatim() {
    printf '.nf\n'
    sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    printf '.fi\n'
}

# "  convert IN OUT [OPTIONS]  read an image, ..." -> "convert<TAB>read an image, ..."
commands=$("$q9img" --help | awk '
    /^Commands:/ { listing = 1; next }
    listing && /^[^ ]/ { listing = 0 }
    listing && /^  [a-z]/ {
        name = $1
        summary = $0
        sub(/^  [^ ].*[^ ]  +/, "", summary)
        if (summary == $0) summary = name
        printf "%s\t%s\n", name, summary
    }')

page() {  # page NAME SUMMARY: the page's text from standard input
    title=$(printf '%s' "$1" | tr 'a-z' 'A-Z')
    {
        printf '.TH %s 1 "" "q9img %s" "q9img manual"\n' "$title" "$version"
        printf '.SH NAME\n%s \\- %s\n' "$1" "$2"
        printf '.SH DESCRIPTION\n'
        verbatim
        printf '.SH SEE ALSO\n'
        printf '%s\n' "$commands" | awk -F '\t' -v self="$1" '
            { name = ($1 == "q9img") ? "q9img" : "q9img-" $1; if (name != self) list = list (list ? ",\n" : "") ".BR " name " (1)" }
            END { if (self != "q9img") list = ".BR q9img (1)" (list ? ",\n" list : ""); print list }'
    } > "$out/$1.1"
}

"$q9img" --help | page q9img "inspect, convert, edit, render and print raster images"
printf '%s\n' "$commands" | while IFS="$(printf '\t')" read -r name summary; do
    [ -n "$name" ] || continue
    "$q9img" "$name" --help | page "q9img-$name" "$summary"
done
