#!/usr/bin/env bash
# Writes packaging/linux/code-order.txt: the functions of build/pelorin that
# start-up and a quiet tray run, then those that serving pages and calls runs,
# as the linker's symbol order. Code that runs together then shares pages, and
# a tray program that waits all day keeps few of them in memory (the kernel
# maps a file's pages around every one touched).
# Run it again after large changes: a stale list costs memory, never behaviour.
# Needs valgrind (callgrind) and port 8082 free; takes about a minute.
source "$(dirname "$0")/lib.sh"
need_apt valgrind python3 sqlite3 curl
need_npm "$ROOT/tools/machine-sim"
BIN="$ROOT/build/pelorin"
[ -x "$BIN" ] || "$ROOT/scripts/build.sh"
OUT="$ROOT/packaging/linux/code-order.txt"
scratch pelorin-order

# One run of the program under callgrind with a profile pointed at host:port;
# what the scenario does runs while it is up. Writes $WORK/<name>.cg.
profiled() {  # name port scenario
  local home="$WORK/$1"
  mkdir -p "$home/pelorin"
  sqlite3 "$home/pelorin/jobs.db" \
    "create table if not exists 'settings' ('id' integer primary key,'ip' text not null,'settings' text not null,'ts' timestamp default (datetime('now')));
     insert into settings (ip, settings) values ('order', '{\"bot_host\":\"127.0.0.1\",\"bot_port\":$2}');"
  HOME="$home" valgrind --tool=callgrind --demangle=no --callgrind-out-file="$WORK/$1.cg" "$BIN" >/dev/null 2>&1 &
  local pid=$!
  wait_port 8082 1200  # under callgrind, start-up takes seconds
  "$3"
  kill "$pid"
  wait "$pid" || true
}

quiet() { sleep 4; }  # a tray that waits: the link's attempts or its pings
serving() {
  local a=http://127.0.0.1:8082 api=/api/v3/json
  for _ in 1 2 3; do
    for page in index.html warning.html config.js job.js settings status; do curl -sf -o /dev/null "$a/$page"; done
    curl -sf -o /dev/null "$a$api/query/machine_info?callback=cb&_=1"
    curl -sf -o /dev/null -H 'Content-Type: application/json' --data '{"machine_buzz":"1"}' "$a$api/other/options_s"
    curl -s -o /dev/null "$a/missing.html"
  done
  sleep 1
}

SIM_LOG="$WORK/sim.log"
node "$ROOT/tools/machine-sim/sim.js" --port 0 > "$SIM_LOG" &
PIDS+=($!)
for _ in $(seq 100); do grep -q 'listening on' "$SIM_LOG" && break; sleep 0.1; done
SIM_PORT="$(sed -n 's/^machine-sim listening on //p' "$SIM_LOG")"
[ -n "$SIM_PORT" ] || { echo "the simulator did not start" >&2; exit 1; }
# A port nothing listens on: the machine away.
AWAY_PORT=1

profiled away "$AWAY_PORT" quiet
profiled present "$SIM_PORT" quiet
profiled serving "$SIM_PORT" serving

# The functions each profile saw run in the program itself (not in libc).
/usr/bin/python3 - "$WORK" "$BIN" > "$OUT" <<'PY'
import os, re, sys
work, binary = sys.argv[1], os.path.realpath(sys.argv[2])

def ran(path):
    names, objects, seen = {}, {}, set()
    ob = cob = None
    def name(table, spec):
        m = re.match(r'\((\d+)\)(?: (.*))?$', spec)
        if not m:
            return spec
        if m.group(2) is not None:
            table[m.group(1)] = m.group(2)
        return table.get(m.group(1))
    for line in open(path, errors='replace'):
        if line.startswith('ob='):
            ob = name(objects, line[3:].rstrip('\n'))
        elif line.startswith('cob='):
            cob = name(objects, line[4:].rstrip('\n'))
        elif line.startswith(('fn=', 'cfn=')):
            callee = line.startswith('cfn=')
            fn = name(names, line.split('=', 1)[1].rstrip('\n'))
            where = (cob or ob) if callee else ob
            cob = None
            if where and os.path.realpath(where) == binary and fn and not fn.startswith('0x') and fn != '(below main)':
                seen.add(fn)
    return seen

waiting = ran(f'{work}/away.cg') | ran(f'{work}/present.cg')
serving = ran(f'{work}/serving.cg') - waiting
for fn in sorted(waiting) + sorted(serving):
    print(fn)
PY
echo "written: $OUT ($(wc -l < "$OUT") functions)" >&2
