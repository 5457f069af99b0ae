#!/usr/bin/env bash
# Builds the add-on and runs it against the simulated machine on port 8081:
# open http://localhost:8082/ in a browser; Ctrl-C stops both. Only the
# program is built here (the simulator needs nothing built): the tests and
# benchmarks are built by scripts/test.sh and bench/run.sh, in the same folder.
source "$(dirname "$0")/lib.sh"
run_setup "$ROOT/scripts/setup.sh"
cd "$ROOT"
cmake --preset default >/dev/null
cmake --build build -j"$JOBS" --target pelorin

node "$ROOT/tools/machine-sim/sim.js" --port 8081 &
SIM=$!
trap 'kill $SIM 2>/dev/null; wait $SIM 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/8081) 2>/dev/null && break
  sleep 0.1
done
echo "The dashboard: http://localhost:8082/ (the machine's address: http://localhost:8082/settings)"
"$ROOT/build/pelorin" "$@"
