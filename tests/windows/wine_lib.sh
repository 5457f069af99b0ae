# What the Wine tests share: a virtual display, a fresh Wine prefix, the
# simulated machine on its default port 8081, and clean-up. Sourced, not run.
set -euo pipefail
WINE_TESTS_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
XVFB_PID=""
SIM_PID=""
CLEANUP_EXTRA=()

wine_cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -n "${WINEPREFIX:-}" ] && rm -rf "$WINEPREFIX"
  for extra in "${CLEANUP_EXTRA[@]}"; do rm -rf "$extra"; done
}
trap wine_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Xvfb on the first free display from :90.
start_display() {
  local n
  for n in $(seq 90 99); do
    [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 "${1:-800x600}x24" -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && return 0
    sleep 0.05
  done
  fail "Xvfb did not start on $DISPLAY"
}

fresh_prefix() {
  WINEPREFIX="$(mktemp -d /tmp/pelorin-wine.XXXXXX)"
  export WINEPREFIX
}

# The machine stand-in on 8081, where a fresh profile's settings point.
start_sim() {
  if (exec 3<>/dev/tcp/127.0.0.1/8082) 2>/dev/null; then
    fail "something else already listens on port 8082"
  fi
  launch_sim
}

# The machine stand-in again, after stop_sim, while the program runs.
launch_sim() {
  node "$WINE_TESTS_ROOT/tools/machine-sim/sim.js" --port 8081 >/dev/null 2>&1 &
  SIM_PID=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null --max-time 1 http://127.0.0.1:8081/sim/state && return 0
    sleep 0.1
  done
  fail "the simulated machine did not start"
}

stop_sim() {
  kill "$SIM_PID"
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=""
}

# Waits up to two minutes for the program's first answer; "303" once it came.
first_answer() {
  local status=""
  for _ in $(seq 1200); do
    status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 http://127.0.0.1:8082/ || true)
    [ "$status" = 303 ] && break
    sleep 0.1
  done
  echo "$status"
}

# prefix_pids NAME: the ids of this test's own Wine processes running NAME (an
# .exe's file name): those of its prefix, known by the environment that Wine
# hands to every process of a prefix, also to those that Windows programs
# start. Another Wine session on the machine has processes of the same name.
prefix_pids() {
  local pid first environ
  for pid in $(pgrep -f "$1" || true); do
    IFS= read -r -d '' first <"/proc/$pid/cmdline" 2>/dev/null || continue
    [[ "${first,,}" == *"${1,,}" ]] || continue
    environ=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null) || continue
    if grep -qxF -e "WINEPREFIX=$WINEPREFIX" -e "WINECONFIGDIR=$WINEPREFIX" <<<"$environ"; then
      echo "$pid"
    fi
  done
  return 0
}

# wait_until SECONDS 'CONDITION': true once the condition, evaluated afresh
# every tenth of a second, holds.
wait_until() {
  local tries=$(($1 * 10))
  for _ in $(seq "$tries"); do
    eval "$2" && return 0
    sleep 0.1
  done
  return 1
}
