#!/usr/bin/env bash
# Idle means idle: the add-on connected to the simulated machine (pings off)
# and nothing else happening, for SECS seconds (default 60); counts how often
# each of its threads woke (voluntary and involuntary context switches, from
# /proc) and prints them per minute, thread by thread. Runs in a private
# network namespace of its own, so ports 8081 and 8082 are its own.
#   bash bench/idle.sh            (as root; builds the program when it is missing)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECS="${SECS:-60}"
if [ "${PELORIN_IDLE_INSIDE:-}" != 1 ]; then
  [ -x "$ROOT/build/pelorin" ] || "$ROOT/scripts/build.sh"
  exec unshare -n env PELORIN_IDLE_INSIDE=1 bash "$0" "$@"
fi
ip link set lo up
source "$ROOT/scripts/lib.sh"
need_node
scratch pelorin-idle

node "$ROOT/tools/machine-sim/sim.js" --port 8081 --ping-ms 0 >/dev/null 2>&1 &
PIDS+=($!)
wait_port 8081
HOME="$WORK" "$ROOT/build/pelorin" >/dev/null 2>&1 &
ADDON=$!
PIDS+=("$ADDON")
wait_port 8082
for _ in $(seq 100); do
  curl -s http://127.0.0.1:8082/status | grep -q '"state":"connected"' && break
  sleep 0.1
done
curl -s http://127.0.0.1:8082/status | grep -q '"state":"connected"' || { echo "the add-on did not connect" >&2; exit 1; }
sleep 2  # the start's own work over

# switches PID: "tid name count" for every thread
switches() {
  for task in /proc/"$1"/task/*; do
    local name v n
    name=$(cat "$task/comm")
    v=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status")
    n=$(awk '/^nonvoluntary_ctxt_switches/ { print $2 }' "$task/status")
    echo "${task##*/} $name $((v + n))"
  done
}
switches "$ADDON" | sort >"$WORK/before"
sleep "$SECS"
switches "$ADDON" | sort >"$WORK/after"
echo "wake-ups per minute, connected and idle (pings off), over $SECS s:"
join "$WORK/before" "$WORK/after" | awk -v secs="$SECS" '
  { d = $5 - $3; total += d; if (d > 0) printf "  thread %-8s %8.1f\n", $1, d * 60 / secs; else idle++ }
  END { printf "  %d threads not woken\n  all %8.1f\n", idle, total * 60 / secs }'
