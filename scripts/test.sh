#!/usr/bin/env bash
# Builds the program for Linux and for Windows and runs the whole test suite
# through CTest: the C++ unit and integration tests under the sanitizers first,
# then the libFuzzer targets for a bounded time (scripts/test-fuzz.sh), then C++
# unit, integration and whole-program tests, the dashboard's and the
# simulator's tests, the browser tests and the Windows program under Wine.
source "$(dirname "$0")/lib.sh"
run_setup "$ROOT/scripts/setup.sh"
run_setup "$ROOT/scripts/setup-windows.sh"
run_setup "$ROOT/scripts/setup-test.sh"
"$ROOT/scripts/build.sh"
"$ROOT/scripts/build-windows.sh"
"$ROOT/scripts/test-sanitizers.sh"
"$ROOT/scripts/test-fuzz.sh"
cd "$ROOT"
ctest --preset default
