#!/usr/bin/env bash
# Builds the add-on and runs it against the simulated machine on port 8081.
# The dashboard's API answers at http://localhost:8082/api/... ; Ctrl-C stops both.
source "$(dirname "$0")/lib.sh"
run_setup "$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh"

node "$ROOT/tools/machine-sim/sim.js" --port 8081 &
SIM=$!
trap 'kill $SIM 2>/dev/null; wait $SIM 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/8081) 2>/dev/null && break
  sleep 0.1
done
"$ROOT/build/pelorin" "$@"
