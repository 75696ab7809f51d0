#!/bin/sh
# Runs one test program with home, settings, data, cache, runtime and temporary
# folders of its own, in a fresh folder below $CORVANE_TEST_ROOT (set by
# scripts/isolated.sh) or else below ROOT (the build folder's test-env/). The
# folder is removed when the test passes.
#   testenv.sh ROOT NAME PROGRAM [ARG]...
root=${CORVANE_TEST_ROOT:-$1}
name=$2
shift 2
mkdir -p "$root" || exit 1
d=$(mktemp -d "$root/$name.XXXXXX") || exit 1
mkdir -p "$d/home" "$d/config" "$d/data" "$d/cache" "$d/runtime" "$d/tmp" || exit 1
chmod 700 "$d/runtime"
HOME=$d/home XDG_CONFIG_HOME=$d/config XDG_DATA_HOME=$d/data XDG_CACHE_HOME=$d/cache \
XDG_RUNTIME_DIR=$d/runtime TMPDIR=$d/tmp "$@"
rc=$?
[ $rc -ne 0 ] || rm -rf "$d"
# A program killed by a signal is reported as such (a Qt test's own code stays below 128).
if [ $rc -gt 128 ] && [ $rc -le 192 ]; then
    kill -s $((rc - 128)) $$
fi
exit $rc
