#!/usr/bin/env bash
# Whole-process figures of the command, each against its peer in one run:
#  - start-up: q9img info on a 16 x 16 BMP against ImageMagick's identify
#    (target <= 0.4);
#  - many files: 500 small BMPs to GIF with q9img convert -d -j CORES against
#    xargs -P CORES running ImageMagick's convert (target <= 0.3), and against
#    a shell loop of single q9img convert calls (target <= 0.5).
#   bench/commands/batch_and_startup.sh BUILD_DIR WORKLOAD_DIR
set -euo pipefail
build=$1
work=$2/commands
q9img=$build/bin/q9img
cores=$(nproc)
mkdir -p "$work"
command -v hyperfine >/dev/null || { echo "hyperfine is missing"; exit 1; }

if [ ! -f "$work/tiny.bmp" ]; then
    convert -size 16x16 plasma:fractal -depth 8 BMP3:"$work/tiny.bmp"
fi
if [ ! -d "$work/small" ]; then
    mkdir -p "$work/small"
    convert -seed 11 -size 64x48 plasma:fractal -depth 8 BMP3:"$work/seed.bmp"
    for i in $(seq 1 500); do
        convert "$work/seed.bmp" -roll +$((i % 64))+$((i % 48)) BMP3:"$work/small/f$i.bmp"
    done
fi

# Mean seconds of each command hyperfine ran, in order.
means() { python3 -c 'import json,sys; print(" ".join("%.6f" % r["mean"] for r in json.load(open(sys.argv[1]))["results"]))' "$1"; }
ratio() { python3 -c 'import sys; print("%.3f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }

hyperfine -N --warmup 5 --runs 60 --export-json "$work/startup.json" \
    "$q9img info $work/tiny.bmp" "identify $work/tiny.bmp" >/dev/null
read -r ours peer <<<"$(means "$work/startup.json")"
echo "start-up, info of a 16 x 16 BMP vs identify: $(ratio "$ours" "$peer") (target <= 0.4)"

out=$work/out
hyperfine --warmup 1 --runs 5 --export-json "$work/batch.json" \
    --prepare "rm -rf $out && mkdir -p $out" \
    "$q9img convert $work/small/*.bmp -d $out --format gif --to 256 -j $cores --quiet" \
    "ls $work/small/*.bmp | xargs -P $cores -I{} sh -c 'convert {} $out/\$(basename {} .bmp).gif'" \
    "for f in $work/small/*.bmp; do $q9img convert \$f $out/\$(basename \$f .bmp).gif --to 256; done" >/dev/null
read -r batch xargs loop <<<"$(means "$work/batch.json")"
echo "500 BMPs to GIF, -j $cores vs xargs -P $cores convert: $(ratio "$batch" "$xargs") (target <= 0.3)"
echo "500 BMPs to GIF, -j $cores vs a loop of single q9img convert: $(ratio "$batch" "$loop") (target <= 0.5)"
