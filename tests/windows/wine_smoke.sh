#!/usr/bin/env bash
# Starts the Windows program under Wine on a virtual display, in a fresh prefix,
# and checks what an operator would: the database in the profile folder, the
# icon file in the temporary folder, the dashboard answering on 8082, and calls
# passed through to the simulated machine on its default address (port 8081).
# Usage: wine_smoke.sh <pelorin.exe> <output folder for the screenshot>
source "$(dirname "$0")/wine_lib.sh"
EXE="$(realpath "$1")"
OUT="$2"
[ -f "$EXE" ] || fail "no Windows program at $EXE"
mkdir -p "$OUT"
start_display
fresh_prefix
start_sim

start=$(date +%s.%N)
wine "$EXE" >"$OUT/wine-stdout.txt" 2>&1 &
status=$(first_answer)
ready=$(date +%s.%N)
[ "$status" = 303 ] || { echo "FAIL: GET / answered '$status', not 303" >&2; exit 1; }
echo "first answer after $(awk -v a="$start" -v b="$ready" 'BEGIN { printf "%.1f", b - a }') s"

page=$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8082/index.html)
[ "$page" = 200 ] || { echo "FAIL: GET /index.html answered $page" >&2; exit 1; }

# The Windows build's own connect and read path for machine calls.
info=$(curl -s --max-time 10 'http://127.0.0.1:8082/api/v3/json/query/machine_info')
direct=$(curl -s --max-time 10 'http://127.0.0.1:8081/api/v3/json/query/machine_info')
[ -n "$direct" ] && [ "$info" = "$direct" ] || { echo "FAIL: GET /api/... gave '$info', the machine '$direct'" >&2; exit 1; }
echo "pass-through GET: $info"
posted=$(curl -s --max-time 10 -w ' %{http_code}' -H 'Content-Type: application/json' --data '["machine_io"]' \
  'http://127.0.0.1:8082/api/v3/json/other/options_with')
case "$posted" in
  '{'*' 200') echo "pass-through POST: $posted" ;;
  *) echo "FAIL: POST /api/... gave '$posted'" >&2; exit 1 ;;
esac

db=$(find "$WINEPREFIX/drive_c/users" -path '*/pelorin/jobs.db' | head -n 1)
[ -n "$db" ] || { echo "FAIL: no pelorin/jobs.db under the profile folder" >&2; exit 1; }
echo "database: ${db#$WINEPREFIX/}"

# The diagnostics, which a program without a console has nowhere else to put:
# in the log file beside the database, each after its time. The server
# answers before the tray is up, and a writer thread of its own puts the lines
# in the file, so each is waited for.
log="$(dirname "$db")/pelorin.log"
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} [+-][0-9]{2}:[0-9]{2} '
for line in 'cwd: ' 'db: ' 'Waiting on message!' 'uri: http://localhost:8081/' 'data: \(14 bytes, not kept in the log file\)'; do
  wait_until 30 'grep -Eq "$stamp$line" "$log" 2>/dev/null' ||
    { echo "FAIL: no line '$line' after its time in $log" >&2; exit 1; }
done
! grep -qF '["machine_io"]' "$log" || { echo "FAIL: the POST's body is in $log" >&2; exit 1; }
echo "log file: ${log#$WINEPREFIX/} ($(wc -l <"$log") lines)"

icon=""
for _ in $(seq 50); do
  icon=$(find "$WINEPREFIX/drive_c" -name busy.ico 2>/dev/null | head -n 1)
  [ -n "$icon" ] && break
  sleep 0.1
done
[ -n "$icon" ] || { echo "FAIL: no busy.ico in the temporary folder" >&2; exit 1; }
# The program carries src/shell/busy.ico and writes it out unchanged.
size=$(stat -c %s "$icon")
cmp -s "$icon" "$WINE_TESTS_ROOT/src/shell/busy.ico" ||
  { echo "FAIL: busy.ico ($size bytes) differs from src/shell/busy.ico ($(stat -c %s "$WINE_TESTS_ROOT/src/shell/busy.ico") bytes)" >&2; exit 1; }
echo "icon: ${icon#$WINEPREFIX/} ($size bytes)"

sleep 1
import -window root "$OUT/wine-desktop.png" 2>/dev/null && echo "screenshot: $OUT/wine-desktop.png"

wineserver -k
wineserver -w

# Windows path rules, with an asset folder on another drive than the system's: a
# segment with a drive, a stream or a device name must not reach outside the
# folder (nor open a device), and the program answers after every row. The
# drive-relative rows resolve against the current folders of C: (its root) and
# of Z: (BASE/a/b), where the files they would reach are waiting.
BASE="$(mktemp -d /tmp/pelorin-paths.XXXXXX)"
CLEANUP_EXTRA+=("$BASE")
mkdir -p "$BASE/assets/en" "$BASE/a/b"
printf 'from disk' >"$BASE/assets/en/index.html"
printf 'secret' >"$BASE/secret.txt"
printf 'secret' >"$BASE/a/secret.txt"
(cd "$BASE/a/b" && exec wine "$EXE" "Z:${BASE//\//\\}\\assets") >"$OUT/wine-stdout-assets.txt" 2>&1 &
status=$(first_answer)
[ "$status" = 303 ] || { echo "FAIL: with an asset folder, GET / answered '$status'" >&2; exit 1; }
own=$(curl -s --max-time 5 http://127.0.0.1:8082/index.html)
[ "$own" = "from disk" ] || { echo "FAIL: /index.html from the asset folder gave '$own'" >&2; exit 1; }
failed=0
while read -r target; do
  code=$(curl -s --path-as-is -o "$OUT/row.txt" -w '%{http_code}' --max-time 5 "http://127.0.0.1:8082$target" || true)
  after=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 http://127.0.0.1:8082/index.html || true)
  if [ "$code" = 404 ] && [ "$after" = 200 ]; then
    echo "path row $target: 404, then /index.html 200"
  else
    echo "FAIL: path row $target answered '$code' ($(head -c 60 "$OUT/row.txt" | tr -c '[:print:]' '.')), then /index.html '$after'" >&2
    failed=1
  fi
done <<'ROWS'
/C:../windows/win.ini
/C:windows/system.ini
/Z:../secret.txt
/Z:../Z:../secret.txt
/C:users
/C:../users
/index.html::$DATA
/index.html:x
/C%3A..%2Fwindows%2Fwin.ini
/%5C%5C%3F%5CC%3A%5Cwindows%5Cwin.ini
/CON
/nul.js
/COM1.txt
ROWS
[ "$failed" = 0 ] || exit 1

wineserver -k
wineserver -w
