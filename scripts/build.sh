#!/usr/bin/env bash
# Configures (again, so a changed preset counts) and builds the default preset into build/.
source "$(dirname "$0")/lib.sh"
cd "$ROOT"
cmake --preset default >/dev/null
cmake --build build -j"$JOBS"
