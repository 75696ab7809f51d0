#!/bin/sh
# Builds the tests that run more than one thread with ThreadSanitizer in their
# own build folder and runs them: the saving thread, the session crash and
# recovery, the sensor tiles, the time plot and the end-to-end session (live
# stream from the fake sensor, periodic save every 300 ms, time plot shown).
# Any race report fails the script.
#
# Qt itself is not instrumented: tests/tsan/qtsync.cpp tells the sanitizer
# about Qt's locks taken by our code, and accesses made inside Qt's own code
# are not checked (ignore_noninstrumented_modules).
set -e
cd "$(dirname "$0")/.."
TSAN_DIR=${TSAN_BUILD_DIR:-build-tsan}
CXX=${TSAN_CXX:-clang++}
mkdir -p "$TSAN_DIR"
TSAN_DIR=$(cd "$TSAN_DIR" && pwd)
"$CXX" -c -fPIC -O1 -o "$TSAN_DIR/qtsync.o" tests/tsan/qtsync.cpp
TESTS="tst_savingthread tst_sessioncrash tst_sensortile tst_sensordialog \
tst_timeplot tst_timeplotwindows tst_timeplotpanel tst_viewpaths tst_e2e_session"

CC=${TSAN_CC:-clang} CXX="$CXX" cmake -S . -B "$TSAN_DIR" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread $TSAN_DIR/qtsync.o -ldl"
for t in $TESTS; do
    cmake --build "$TSAN_DIR" --target "$t" -j "${TSAN_JOBS:-$(nproc)}"
done

cd "$TSAN_DIR"
REGEX="^($(echo $TESTS | tr ' ' '|'))\$"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" \
    ctest --output-on-failure --timeout 600 --no-tests=error -R "$REGEX"
