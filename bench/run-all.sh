#!/usr/bin/env bash
# Runs every benchmark program on the standard workloads, one after the other,
# prints each one's ratios against its peer, and ends with the table of every
# row that has a target.
#   bench/run-all.sh [BUILD_DIR] [WORKLOAD_DIR]
# BUILD_DIR is a build configured with -DQ9_BUILD_BENCH=ON (make bench makes
# build/bench); WORKLOAD_DIR is made with bench/make-workloads.sh
# when it holds no workloads yet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
workloads=${2:-${TMPDIR:-/tmp}/q9img-workloads}
if [ ! -f "$workloads/photo.ppm" ] || [ ! -f "$workloads/page_g4.tif" ] || [ ! -f "$workloads/photo16.tif" ] ||
    [ ! -f "$workloads/photo.png" ]; then
    mkdir -p "$workloads"
    bash "$root/bench/make-workloads.sh" "$workloads"
fi
run_all() {
    for program in "$build"/bench/*; do
        [ -f "$program" ] && [ -x "$program" ] || continue
        echo "== $(basename "$program")"
        Q9_CODEC_PATH=$build/lib "$program" "$workloads"
        echo
    done
    # Whole-process figures of the command.
    for script in "$root"/bench/commands/*.sh; do
        [ -x "$script" ] || continue
        echo "== $(basename "$script" .sh)"
        Q9_CODEC_PATH=$build/lib "$script" "$build" "$workloads"
        echo
    done
    # The Python package, when the build made it.
    if [ -d "$build/python/q9img" ]; then
        echo "== python_package"
        PYTHONPATH=$build/python "${Q9_PYTHON:-/usr/bin/python3}" "$root/bench/python_package.py" "$workloads" "$build/bin/q9img"
        echo
    fi
}

# Everything printed is kept for the table of every row with a target at the end.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run_all 2>&1 | tee "$log"
"${Q9_PYTHON:-/usr/bin/python3}" "$root/bench/targets.py" "$log"
