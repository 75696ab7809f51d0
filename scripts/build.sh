#!/bin/sh
# Configures and builds everything into build/ (or $BUILD_DIR), $JOBS at once.
set -e
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# The compiler cache, when installed, makes a build again much faster.
LAUNCHER=""
if command -v ccache >/dev/null 2>&1; then
    LAUNCHER=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
    # Lets it cache what is compiled with precompiled headers.
    CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime
    export CCACHE_SLOPPINESS
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo $LAUNCHER "$@"
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}"
