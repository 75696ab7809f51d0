#!/bin/sh
# Sets up the machine, builds everything and runs every test.
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
./scripts/setup.sh
./scripts/build.sh
export QT_QPA_PLATFORM=offscreen TZ=Europe/Berlin LC_ALL=C.UTF-8
cd "${BUILD_DIR:-build}"
ctest --output-on-failure --timeout 300 -j "$(nproc)"

# The USB device library tests once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in their own build folder. Any finding ends the
# test program with an error, which fails this script.
cd "$ROOT"
ASAN_DIR=${ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$ASAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF
cmake --build "$ASAN_DIR" --target zelmor_tests -j "$(nproc)"
cd "$ASAN_DIR"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure --timeout 300 --no-tests=error -R '^tst_zelmor_'
