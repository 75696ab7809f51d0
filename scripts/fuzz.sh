#!/bin/bash
# Builds the fuzz harnesses of tests/fuzz with clang and libFuzzer (AddressSanitizer
# and UndefinedBehaviorSanitizer on) and runs each for SECONDS seconds.
#   scripts/fuzz.sh SECONDS [READER...]      (readers: the names of tests/fuzz/corpus/*)
# FUZZ_JOBS harnesses run at once (default 1, one core each); BUILD_JOBS limits the build. New inputs go to
# $FUZZ_BUILD_DIR/fuzz-corpus/<reader>, findings to .../fuzz-findings/<reader>,
# logs to .../fuzz-logs/<reader>.log; the committed seeds are only read.
# FUZZ_MALLOC_LIMIT_MB lowers the size of one allocation taken as a finding.
# Exits non-zero when a harness found something. What the code under test prints
# to standard output is dropped (-close_fd_mask=1); libFuzzer reports on standard error.
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_EACH=${1:?usage: scripts/fuzz.sh SECONDS [READER...]}
shift
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${FUZZ_JOBS:-1}

./scripts/setup.sh clang

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON -DCORVANE_BUILD_BENCH=OFF
cmake --build "$BUILD" --target fuzz_harnesses -j "${BUILD_JOBS:-$(nproc)}"

if [ $# -eq 0 ]; then
    set -- $(ls tests/fuzz/corpus)
fi

export QT_QPA_PLATFORM=offscreen TZ=Europe/Berlin LC_ALL=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
LSAN_BASE=${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0}
# The file readers write their scratch folders; memory is much faster than disk.
if [ -z "$FUZZ_TMPDIR" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    FUZZ_TMPDIR=$(mktemp -d /dev/shm/corvane-fuzz.XXXXXX)
    trap 'rm -rf "$FUZZ_TMPDIR"' EXIT
fi
[ -n "$FUZZ_TMPDIR" ] && export TMPDIR="$FUZZ_TMPDIR"

run_one() {
    reader=$1
    mkdir -p "$BUILD/fuzz-corpus/$reader" "$BUILD/fuzz-findings/$reader" "$BUILD/fuzz-logs"
    # A suppression only matches a full stack through Qt's own frames.
    lsan=$LSAN_BASE
    case $reader in
    config | recipe | reply_status | reply_frame) lsan="$lsan:fast_unwind_on_malloc=0" ;;
    esac
    LSAN_OPTIONS=$lsan "$BUILD/tests/fuzz/fuzz_$reader" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 \
        -malloc_limit_mb="${FUZZ_MALLOC_LIMIT_MB:-2048}" -timeout=10 -print_final_stats=1 -close_fd_mask=1 \
        -artifact_prefix="$BUILD/fuzz-findings/$reader/" \
        "$BUILD/fuzz-corpus/$reader" "tests/fuzz/corpus/$reader" \
        > "$BUILD/fuzz-logs/$reader.log" 2>&1
}

failed=0
pids=()
names=()
for reader in "$@"; do
    run_one "$reader" &
    pids+=($!)
    names+=("$reader")
    if [ ${#pids[@]} -ge "$JOBS" ]; then
        wait "${pids[0]}" || { echo "fuzz_${names[0]}: finding, see $BUILD/fuzz-findings/${names[0]}"; failed=1; }
        pids=("${pids[@]:1}")
        names=("${names[@]:1}")
    fi
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { echo "fuzz_${names[$i]}: finding, see $BUILD/fuzz-findings/${names[$i]}"; failed=1; }
done

# Executions and coverage of each run.
printf '%-18s %12s %8s %8s\n' reader executions cov ft
for reader in "$@"; do
    log="$BUILD/fuzz-logs/$reader.log"
    execs=$(grep -ao 'number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
    ft=$(grep -ao 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
    printf '%-18s %12s %8s %8s\n' "$reader" "${execs:--}" "${cov:--}" "${ft:--}"
done
exit $failed
