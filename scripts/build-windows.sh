#!/usr/bin/env bash
# Cross-builds build-windows/pelorin.exe (64-bit, GUI, statically linked).
source "$(dirname "$0")/lib.sh"
"$ROOT/scripts/setup-windows.sh"
cd "$ROOT"
[ -f build-windows/CMakeCache.txt ] || cmake --preset windows >/dev/null
cmake --build build-windows -j"$JOBS"
