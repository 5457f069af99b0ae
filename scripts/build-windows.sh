#!/usr/bin/env bash
# Cross-builds build-windows/pelorin.exe (64-bit, GUI, statically linked) and
# its installer, build-windows/pelorin-setup.exe.
source "$(dirname "$0")/lib.sh"
run_setup "$ROOT/scripts/setup-windows.sh"
cd "$ROOT"
cmake --preset windows >/dev/null
cmake --build build-windows -j"$JOBS"
