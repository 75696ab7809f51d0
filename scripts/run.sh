#!/bin/sh
# Sets up the machine, builds everything and starts Corvane.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
program="${BUILD_DIR:-build}/app/Corvane"
if [ ! -x "$program" ]; then
    echo "$program was not built." >&2
    exit 1
fi
exec "$program"
