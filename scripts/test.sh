#!/usr/bin/env bash
# Builds everything and runs the whole test suite through CTest.
source "$(dirname "$0")/lib.sh"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh"
cd "$ROOT/build"
ctest --output-on-failure -j"$JOBS" --timeout 600
