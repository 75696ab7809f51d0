#!/bin/sh
# Sets up the machine, builds everything and runs every test; then builds
# everything again with AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer in build-asan/ (or $ASAN_BUILD_DIR) and runs every test once
# more. Any sanitizer finding ends its test program with an error. Both ctest
# runs go through scripts/isolated.sh: home, settings and temporary folders
# in a fresh folder, and a test that leaves anything outside it fails the run.
# $JOBS sets the parallelism (default: the number of cores).
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
export JOBS
BUILD=${BUILD_DIR:-build}
ASAN_DIR=${ASAN_BUILD_DIR:-build-asan}

START=$(date +%s)
phase() {
    echo "== $1 (at $(($(date +%s) - START)) s)"
}

phase setup
./scripts/setup.sh
phase build
BUILD_DIR=$BUILD ./scripts/build.sh
export QT_QPA_PLATFORM=offscreen TZ=Europe/Berlin LC_ALL=C.UTF-8
phase tests
./scripts/isolated.sh -x "$BUILD" \
    ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

# No optimisation and line tables only: the quickest build (a third quicker than
# -O1, half of -O2 with full debug information), the tests mostly wait on time
# and take no longer, and reports keep file and line.
phase "sanitizer build"
BUILD_DIR=$ASAN_DIR ./scripts/build.sh -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" \
    -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF
phase "sanitizer tests"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ./scripts/isolated.sh -x "$ASAN_DIR" \
    ctest --test-dir "$ASAN_DIR" --output-on-failure -j "$JOBS"
phase done
