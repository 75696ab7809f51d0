#!/bin/sh
# Runs a command (ctest) with HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
# XDG_RUNTIME_DIR and TMPDIR in one fresh temporary folder (removed afterwards),
# and fails when the command left anything new outside it: in / (two levels),
# the top of /tmp, /var/tmp and /run/lock (the shared lock folder), the real
# home folder (three levels) or the real settings folder (two levels). Only
# names are compared, so files that other programs change in place do not
# count; the rest of /proc, /sys, /dev and /run, the compiler cache and the
# folders given with -x are not looked at.
#   scripts/isolated.sh [-x FOLDER]... COMMAND [ARG]...
# Each test of the build gets its own folder below $CORVANE_TEST_ROOT
# (tests/testenv.sh), which is set here to the fresh folder.
set -e
EXCLUDE=""
while [ "$1" = "-x" ]; do
    EXCLUDE="$EXCLUDE $(cd "$2" && pwd -P)"
    shift 2
done
[ $# -gt 0 ] || { echo "usage: $0 [-x FOLDER]... COMMAND [ARG]..." >&2; exit 2; }

REAL_HOME=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
REAL_CONFIG=${XDG_CONFIG_HOME:-$REAL_HOME/.config}
FRESH=$(mktemp -d "${TMPDIR:-/tmp}/corvane-tests.XXXXXX")
FRESH=$(cd "$FRESH" && pwd -P)
trap 'rm -rf "$FRESH"' EXIT
CCACHE_DIR_REAL=$( (command -v ccache >/dev/null 2>&1 && ccache -k cache_dir 2>/dev/null) || true)

# One sorted name per line. Missing folders list as nothing.
names() {
    top=$1
    depth=$2
    shift 2
    [ -d "$top" ] || return 0
    set -- -path /proc -prune -o -path /sys -prune -o -path /dev -prune -o -path /run -prune \
        -o -path /tmp -prune -o -path "$FRESH" -prune -o "$@"
    for p in $EXCLUDE $CCACHE_DIR_REAL; do
        set -- -path "$p" -prune -o "$@"
    done
    find "$top" -xdev -maxdepth "$depth" "$@" -print 2>/dev/null || true
}
listing() {
    {
        names / 2
        names "$REAL_HOME" 3
        names "$REAL_CONFIG" 2
        names /var/tmp 1
        names /run/lock 1
        # The temporary folder's top, without services' private folders and
        # the compiler's scratch files of builds running beside.
        ls -A /tmp 2>/dev/null | grep -v '^systemd-private-\|^cc[A-Za-z0-9]\{6\}\.' |
            sed 's|^|/tmp/|' | grep -vxF "$FRESH" || true
    } | LC_ALL=C sort -u
}

before=$FRESH/.before
listing > "$before.tmp"
mkdir -p "$FRESH/home" "$FRESH/config" "$FRESH/data" "$FRESH/cache" "$FRESH/runtime" "$FRESH/tmp" "$FRESH/tests"
chmod 700 "$FRESH/runtime"
mv "$before.tmp" "$before"

set +e
HOME=$FRESH/home XDG_CONFIG_HOME=$FRESH/config XDG_DATA_HOME=$FRESH/data \
XDG_CACHE_HOME=$FRESH/cache XDG_RUNTIME_DIR=$FRESH/runtime TMPDIR=$FRESH/tmp \
CORVANE_TEST_ROOT=$FRESH/tests "$@"
rc=$?
set -e

# New names that are still there a moment later (a compiler's scratch file of
# another build on the machine is gone by then).
new=$(listing | LC_ALL=C comm -13 "$before" -)
if [ -n "$new" ]; then
    sleep 1
    left=$(echo "$new" | while IFS= read -r f; do
        if [ -e "$f" ] || [ -L "$f" ]; then echo "  $f"; fi
    done)
    if [ -n "$left" ]; then
        echo "$0: left outside the tests' temporary folder:" >&2
        echo "$left" >&2
        [ $rc -ne 0 ] || rc=1
    fi
fi
exit $rc
