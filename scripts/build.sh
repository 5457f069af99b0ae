#!/usr/bin/env bash
# Configures (once) and builds the default preset into build/.
source "$(dirname "$0")/lib.sh"
cd "$ROOT"
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build build -j"$JOBS"
