#!/bin/sh
# Keeps the fuzz targets alive: builds them with clang and runs each for a
# short, fixed number of runs over its seed corpus (fuzz/seeds/TARGET when
# there is one, else the corpus folders under tests/corpus, read in place)
# and over the inputs that once broke it (tests/fuzz-regressions/TARGET).
# Then checks that the leak check of a target that loads the codec library
# works: a clean run ends cleanly, and a planted leak is reported.
# Called by make test before the test suites.
# Usage: tools/fuzz-smoke.sh [RUNS]
set -eu
runs=${1:-2000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${Q9_FUZZ_BUILD:-$root/build/fuzz}
corpus=$root/tests/corpus

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz-smoke: clang++ is not installed; the fuzz targets were not run" >&2
    exit 1
fi
generator="Unix Makefiles"
command -v ninja >/dev/null 2>&1 && generator=Ninja
cmake -S "$root" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQ9_BUILD_FUZZ=ON >/dev/null
# Every fuzz/NAME_fuzz.cpp is a target.
targets=$(cd "$root/fuzz" && ls ./*_fuzz.cpp | sed 's|^\./||; s|\.cpp$||')
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $targets

all_seeds=""
for folder in bmp dcx gif pcx tga tiff jpeg png; do
    [ -d "$corpus/$folder" ] && all_seeds="$all_seeds $corpus/$folder"
done
# New inputs go to a scratch folder first in the list; the corpus stays untouched.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts" "$scratch/new"
for target in $targets; do
    # A target named after a format (jpeg_read_fuzz) starts from that format's
    # files; the others from every folder.
    seeds=$all_seeds
    [ -d "$corpus/${target%%_*}" ] && seeds=$corpus/${target%%_*}
    [ -d "$root/fuzz/seeds/$target" ] && seeds=$root/fuzz/seeds/$target
    [ -d "$root/tests/fuzz-regressions/$target" ] && seeds="$seeds $root/tests/fuzz-regressions/$target"
    rm -rf "$scratch/new" && mkdir -p "$scratch/new"
    echo "fuzz-smoke: $target, $runs runs"
    log=$scratch/$target.log
    status=0
    # shellcheck disable=SC2086
    Q9_CODEC_PATH=$build/lib "$build/bin/$target" -runs="$runs" -max_total_time=60 -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "$scratch/new" $seeds >"$log" 2>&1 ||
        status=$?
    grep -E '^(INFO: seed corpus|#[0-9]+ +DONE|stat::number_of_executed_units)' "$log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log" >&2
        echo "fuzz-smoke: $target failed (status $status); the input is under $build/artifacts" >&2
        exit 1
    fi
done

# The leak check in a program that loads the codec library: one input read
# must end with no report at all, and the same program with a block lost per
# input must report it (the check once died at the end of every run).
if ! cmake --build "$build" -j "$(nproc)" --target jpeg_read_fuzz_planted_leak >"$scratch/leak-build.log" 2>&1; then
    tail -n 30 "$scratch/leak-build.log" >&2
    echo "fuzz-smoke: the planted-leak program does not build" >&2
    exit 1
fi
jpeg_input=$corpus/jpeg/hopper.jpg
log=$scratch/leak-clean.log
if ! Q9_CODEC_PATH=$build/lib "$build/bin/jpeg_read_fuzz" "$jpeg_input" >"$log" 2>&1 ||
    grep -q 'LeakSanitizer' "$log"; then
    tail -n 20 "$log" >&2
    echo "fuzz-smoke: a clean single-input run of jpeg_read_fuzz did not end cleanly" >&2
    exit 1
fi
log=$scratch/leak-planted.log
status=0
Q9_CODEC_PATH=$build/lib "$build/bin/jpeg_read_fuzz_planted_leak" "$jpeg_input" >"$log" 2>&1 || status=$?
if [ "$status" -eq 0 ] || ! grep -q 'ERROR: LeakSanitizer: detected memory leaks' "$log"; then
    tail -n 20 "$log" >&2
    echo "fuzz-smoke: the planted leak was not reported (status $status)" >&2
    exit 1
fi
echo "fuzz-smoke: leak check: a clean run ends cleanly, a planted leak is reported"
