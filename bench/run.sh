#!/usr/bin/env bash
# Every figure of the add-on next to nginx, in one run on this machine, written
# as tables into bench/RESULTS.md (between the markers; the notes around them
# stay). The machine is shared and noisy: contenders alternate, each cell is
# the median of 3 runs of wrk, and the ratios are what to read.
#   SECS=3  seconds per wrk run
source "$(dirname "$0")/lib.sh"
SECS="${SECS:-3}"
CONNS="${CONNS:-1 16 64}"
RESULTS="$ROOT/bench/RESULTS.md"

[ -x "$ROOT/build/pelorin" ] && [ -x "$ROOT/build/bench/json_bench" ] && [ -d "$ROOT/build/dashboard/en" ] ||
  "$ROOT/scripts/build.sh"
need_node
if [ -n "$(ss -Hltn 'sport = :8082' 2>/dev/null)" ]; then
  echo "port 8082 is taken: stop whatever listens there first" >&2
  exit 1
fi

# --- Contenders ---------------------------------------------------------------
EN="$ROOT/build/dashboard/en"
SHELL_FILE=warning.html  # the page shell of about 1 KB
SCRIPT_FILE="$(cd "$EN" && ls -S *.js | head -1)"  # the largest page script
mkdir -p "$WORK/www"
chmod 755 "$WORK" "$WORK/www"  # nginx workers run as nobody
cp "$EN/$SHELL_FILE" "$EN/$SCRIPT_FILE" "$WORK/www/"

# nginx string literals: backslashes and double quotes escaped, newlines as \n
# (so that $(...) keeps the last one); no variables.
nginx_literal() { sed -z -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/\n/\\n/g' "$1"; }
grep -q '\$' "$WORK/www/$SHELL_FILE" && { echo "the shell holds a \$: nginx would read a variable" >&2; exit 1; }

SMALL="$(printf '{"payload":{"user":"operator","mileage":{"xy":123456789},"model":"bench","items":[%s]}}' \
  "$(seq -s, 1 60 | sed 's/[0-9]*/"x"/g')" | head -c 300)"
SMALL="${SMALL%?}}"
BIG="$(awk 'BEGIN { s = "{\"payload\":{\"rows\":["; for (i = 1; length(s) < 10180; ++i) s = s (i > 1 ? "," : "") "{\"id\":" i ",\"name\":\"row-" i "\",\"ok\":true}"; print s "]}}" }')"

start_nginx <<CONF
  include /etc/nginx/mime.types;
  # The machine: 300 bytes of JSON for a GET, 10 KB for a POST.
  server {
    listen 127.0.0.1:18080 backlog=4096; default_type application/json;
    # (nginx takes at most 4 KB per literal: the big answer comes in parts)
    location / {
      if (\$request_method = POST) {
        set \$p1 '${BIG:0:4000}'; set \$p2 '${BIG:4000:4000}'; set \$p3 '${BIG:8000}';
        return 200 "\$p1\$p2\$p3";
      }
      return 200 '$SMALL';
    }
  }
  # nginx as a reverse proxy, a new upstream connection per call like the add-on,
  # in the machine's own processes (a worker may serve both ends of a call).
  server { listen 127.0.0.1:18081 backlog=4096; location / { proxy_pass http://127.0.0.1:18080; } }
  # nginx serving the dashboard files from disk, and the shell from memory.
  server { listen 127.0.0.1:18082 backlog=4096; root $WORK/www; sendfile on; tcp_nopush on; }
  server {
    listen 127.0.0.1:18083 backlog=4096; default_type text/html;
    location = /$SHELL_FILE { return 200 "$(nginx_literal "$WORK/www/$SHELL_FILE")"; }
  }
CONF
for p in 18080 18081 18082 18083; do wait_port $p; done
NGINX_MASTER="${PIDS[-1]}"
# The same proxy as a program of its own, two workers, like the add-on beside the machine.
start_nginx proxy <<CONF
  server { listen 127.0.0.1:18084 backlog=4096; location / { proxy_pass http://127.0.0.1:18080; } }
CONF
wait_port 18084
# What a companion written with Go's standard library or with Tornado would do in
# the add-on's place (bench/contenders): the same paths, the same machine.
GOCACHE="$WORK/go-cache" GOPATH="$WORK/go-path" go build -o "$WORK/go-proxy" "$ROOT/bench/contenders/proxy.go"
GO_VERSION="$(go version | awk '{ print $3 }')"
# Debian's own Python: the one first on PATH may be another without Tornado.
TORNADO_VERSION="$(/usr/bin/python3 -c 'import sys, tornado; print(tornado.version, "on Python", sys.version.split()[0])')"
STARTUP="$(node "$ROOT/bench/startup.mjs" "$ROOT/build/pelorin" 5)"
start_addon 127.0.0.1 18080
"$WORK/go-proxy" 18085 127.0.0.1:18080 "$WORK/www" "$SHELL_FILE" &
GO_PROXY=$!
/usr/bin/python3 "$ROOT/bench/contenders/tornado_proxy.py" 18086 127.0.0.1:18080 "$WORK/www" "$SHELL_FILE" &
TORNADO_PROXY=$!
PIDS+=("$GO_PROXY" "$TORNADO_PROXY")
wait_port 18085
wait_port 18086
sleep 1
IDLE_KB="$(rss_kb "$ADDON")"
GO_IDLE_KB="$(rss_kb "$GO_PROXY")"
TORNADO_IDLE_KB="$(rss_kb "$TORNADO_PROXY")"

API="/api/v3/json/query/machine_info?callback=cb&_=1"
A=http://127.0.0.1:8082
G=http://127.0.0.1:18085
T=http://127.0.0.1:18086
check() {  # url expected-body-file|- [curl args...]
  local url="$1" want="$2"; shift 2
  curl -sf "$@" -o "$WORK/got" "$url" || { echo "no answer from $url" >&2; exit 1; }
  [ "$want" = - ] || cmp -s "$WORK/got" "$want" || { echo "$url answers something else" >&2; exit 1; }
}
printf '%s' "$SMALL" > "$WORK/small.json"
for server in "$A" "$G" "$T"; do
  check "$server/$SHELL_FILE" "$WORK/www/$SHELL_FILE"
  check "$server/$SCRIPT_FILE" "$WORK/www/$SCRIPT_FILE"
  check "$server$API" "$WORK/small.json"
done
check "http://127.0.0.1:18082/$SCRIPT_FILE" "$WORK/www/$SCRIPT_FILE"
check "http://127.0.0.1:18083/$SHELL_FILE" "$WORK/www/$SHELL_FILE"
check "http://127.0.0.1:18084$API" "$WORK/small.json"
check "$A/settings" -
cat > "$WORK/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"from":"2026-01-01","to":"2026-12-31"}'
wrk.headers["Content-Type"] = "application/json"
LUA
POST_ARGS=(-X POST -H 'Content-Type: application/json' --data '{}')
check "$A$API" - "${POST_ARGS[@]}"
mv "$WORK/got" "$WORK/posted.json"
node -e 'const v = JSON.parse(require("fs").readFileSync(process.argv[1])); if (v.payload.rows.length < 200) process.exit(1)' \
  "$WORK/posted.json" || { echo "the POST answer is not the machine's JSON" >&2; exit 1; }
# The contenders re-write it to the same bytes.
check "$G$API" "$WORK/posted.json" "${POST_ARGS[@]}"
check "$T$API" "$WORK/posted.json" "${POST_ARGS[@]}"

# --- Measuring ----------------------------------------------------------------
TABLES=""
# figure "title" "ratios" label url [wrk args] -- label url ...
# Ratios "1/2 1/3" puts requests/s of contender 1 over 2 and over 3.
figure() {
  local title="$1" ratios="$2"; shift 2
  local labels=() urls=() args=()
  while [ $# -gt 0 ]; do
    labels+=("$1"); urls+=("$2"); shift 2
    local extra=""
    while [ $# -gt 0 ] && [ "$1" != -- ]; do extra+="$1 "; shift; done
    [ $# -gt 0 ] && shift
    args+=("$extra")
  done
  local n=${#labels[@]} head="| connections |" rule="| --- |"
  for l in "${labels[@]}"; do head+=" $l rps / p50 / p99 ms |"; rule+=" --- |"; done
  for r in $ratios; do head+=" ${labels[${r%/*}-1]} / ${labels[${r#*/}-1]} |"; rule+=" --- |"; done
  local table="### $title"$'\n\n'"$head"$'\n'"$rule"$'\n'
  echo "== $title" >&2
  for c in $CONNS; do
    local -a runs=()
    for round in 1 2 3; do
      for ((i = 0; i < n; ++i)); do
        # shellcheck disable=SC2086
        runs[$i]+="$(measure "${urls[$i]}" "$c" "$SECS" ${args[$i]})"$'\n'
      done
    done
    local row="| $c |" rps=()
    for ((i = 0; i < n; ++i)); do
      local r p50 p99
      r="$(printf '%s' "${runs[$i]}" | awk 'NF { print $1 }' | median3)"
      p50="$(printf '%s' "${runs[$i]}" | awk 'NF { print $2 }' | median3)"
      p99="$(printf '%s' "${runs[$i]}" | awk 'NF { print $3 }' | median3)"
      rps[$i]=$r
      row+=" $r / $p50 / $p99 |"
      P50["$title|${labels[$i]}|$c"]=$p50
      RPS["$title|${labels[$i]}|$c"]=$r
      P99["$title|${labels[$i]}|$c"]=$p99
    done
    for r in $ratios; do
      row+=" $(awk -v a="${rps[${r%/*}-1]}" -v b="${rps[${r#*/}-1]}" 'BEGIN { printf "%.2f", a / b }') |"
    done
    table+="$row"$'\n'
    echo "$row" >&2
  done
  TABLES+="$table"$'\n'
}
declare -A P50=() RPS=() P99=()

N=http://127.0.0.1
SHELL_T="A 1 KB page shell ($SHELL_FILE, $(stat -c %s "$WORK/www/$SHELL_FILE") bytes)"
SCRIPT_T="The largest page script ($SCRIPT_FILE, $(stat -c %s "$WORK/www/$SCRIPT_FILE") bytes)"
GET_T="GET /api/... pass-through, 300-byte JSON, a new machine connection per call"
POST_T="POST /api/... with the JSON re-written, 10 KB answer"
figure "$SHELL_T" "1/2 1/3 1/4 1/5" \
  add-on "$A/$SHELL_FILE" -- "nginx from disk" "$N:18082/$SHELL_FILE" -- "nginx from memory" "$N:18083/$SHELL_FILE" -- \
  "Go from memory" "$G/$SHELL_FILE" -- "Tornado from memory" "$T/$SHELL_FILE"
figure "$SCRIPT_T" "1/2 1/3 1/4" \
  add-on "$A/$SCRIPT_FILE" -- nginx "$N:18082/$SCRIPT_FILE" -- Go "$G/$SCRIPT_FILE" -- Tornado "$T/$SCRIPT_FILE"
figure "$GET_T" "2/3 2/4 2/5 2/6" \
  "machine direct" "$N:18080$API" -- add-on "$A$API" -- "nginx proxy" "$N:18081$API" -- \
  "nginx proxy apart" "$N:18084$API" -- "Go proxy" "$G$API" -- "Tornado proxy" "$T$API"
figure "$POST_T" "1/2 1/3 1/4 1/5 1/6" \
  "add-on POST" "$A$API" -s "$WORK/post.lua" -- "add-on GET" "$A$API" -- "nginx proxy POST" "$N:18081$API" -s "$WORK/post.lua" -- \
  "nginx proxy apart POST" "$N:18084$API" -s "$WORK/post.lua" -- "Go proxy POST" "$G$API" -s "$WORK/post.lua" -- \
  "Tornado proxy POST" "$T$API" -s "$WORK/post.lua"
figure "GET /settings" "" add-on "$A/settings"

# Each row: the add-on's requests/s over the contender's, and whether the add-on
# has more requests/s and a lower p99.
TABLES+="### The add-on against Go and Tornado"$'\n\n'
TABLES+="| table | connections | add-on / Go | ahead of Go on requests/s | on p99 | add-on / Tornado | ahead of Tornado on requests/s | on p99 |"$'\n'
TABLES+="| --- | --- | --- | --- | --- | --- | --- | --- |"$'\n'
versus() {  # name title add-on-label contender-label...
  local name="$1" title="$2" ours="$3"; shift 3
  for c in $CONNS; do
    local row="| $name | $c |"
    for them in "$@"; do
      row+="$(awk -v a="${RPS["$title|$ours|$c"]}" -v b="${RPS["$title|$them|$c"]}" \
                  -v pa="${P99["$title|$ours|$c"]}" -v pb="${P99["$title|$them|$c"]}" \
                  'BEGIN { printf " %.2f | %s | %s |", a / b, (a > b ? "yes" : "no"), (pa < pb ? "yes" : "no") }')"
    done
    TABLES+="$row"$'\n'
  done
}
versus "1 KB shell" "$SHELL_T" add-on "Go from memory" "Tornado from memory"
versus "page script" "$SCRIPT_T" add-on Go Tornado
versus "GET pass-through" "$GET_T" add-on "Go proxy" "Tornado proxy"
versus "POST" "$POST_T" "add-on POST" "Go proxy POST" "Tornado proxy POST"
TABLES+=$'\n'

AFTER_KB="$(rss_kb "$ADDON")"
GO_AFTER_KB="$(rss_kb "$GO_PROXY")"
TORNADO_AFTER_KB="$(rss_kb "$TORNADO_PROXY")"

# The re-write of the POST answer alone, by each candidate (bench/json_bench.cpp):
# medians of 5 repetitions, in microseconds per answer.
echo "== JSON re-write" >&2
JSON_TABLE="| candidate | 10 KB rows answer (µs) | 10 KB record answer (µs) |"$'\n'"| --- | --- | --- |"$'\n'
JSON_CSV="$("$ROOT/build/bench/json_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null | grep '_median"')"
for candidate in $(printf '%s\n' "$JSON_CSV" | sed 's|^"\([A-Za-z]*\)/.*|\1|' | uniq); do
  cells=""
  for arg in 0 1; do
    cells+=" $(printf '%s\n' "$JSON_CSV" | awk -F, -v n="\"$candidate/${arg}_median\"" '$1 == n { printf "%.1f", $3 / 1000 }') |"
  done
  JSON_TABLE+="| $candidate |$cells"$'\n'
done
echo "$JSON_TABLE" >&2
NGINX_KB="$(( $(rss_kb "$NGINX_MASTER") + $(ps -o rss= --ppid "$NGINX_MASTER" | awk '{ s += $1 } END { print s }') ))"
ADDED="$(awk -v a="${P50["GET /api/... pass-through, 300-byte JSON, a new machine connection per call|add-on|1"]:-nan}" \
             -v d="${P50["GET /api/... pass-through, 300-byte JSON, a new machine connection per call|machine direct|1"]:-nan}" \
             'BEGIN { printf "%.3f", a - d }')"

sizes="| page | en | zh_cn |"$'\n'"| --- | --- | --- |"$'\n'
for js in $(cd "$EN" && ls *.js | sort); do
  sizes+="| ${js%.js} | $(stat -c %s "$EN/$js") | $(stat -c %s "$ROOT/build/dashboard/zh_cn/$js") |"$'\n'
done
BUNDLE_BYTES="$(find "$ROOT/build/dashboard" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')"
BUNDLE_FILES="$(find "$ROOT/build/dashboard" -type f | wc -l)"

# The pages in Chromium against the simulated machine, through an add-on of the step's own.
need_apt chromium
[ -d "$ROOT/tests/e2e/node_modules/puppeteer-core" ] || PUPPETEER_SKIP_DOWNLOAD=1 need_npm "$ROOT/tests/e2e"
[ -d "$ROOT/tools/machine-sim/node_modules/ws" ] || need_npm "$ROOT/tools/machine-sim"
kill "$ADDON" && wait "$ADDON" 2>/dev/null || true
echo "== pages" >&2
PAGES="$(node "$ROOT/bench/pages.mjs")" || PAGES="The step failed: see the run's output."

mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
read -r START_FIRST START_LATER <<< "$STARTUP"
block="$(cat <<MD
<!-- results:begin -->
Run on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, ${SECS} s per wrk run, medians of 3 alternating runs.
wrk $(wrk -v 2>&1 | head -1 | awk '{ print $2 }'), $(nginx -v 2>&1 | sed 's/.*: //') with two workers, Go $GO_VERSION, Tornado $TORNADO_VERSION.

$TABLES
### The POST answer's re-write alone (parse and compact output with sorted keys)

$JSON_TABLE
### Single figures

| figure | measured | goal |
| --- | --- | --- |
| added p50 of the pass-through at 1 connection, over asking the machine directly | $ADDED ms | ≤ 0.1 ms |
| resident memory, idle | $(mb "$IDLE_KB") | ≤ 6 MB |
| resident memory, after the runs above | $(mb "$AFTER_KB") | ≤ 10 MB |
| the Go contender's resident memory, idle / after the runs | $(mb "$GO_IDLE_KB") / $(mb "$GO_AFTER_KB") | — |
| the Tornado contender's resident memory, idle / after the runs | $(mb "$TORNADO_IDLE_KB") / $(mb "$TORNADO_AFTER_KB") | — |
| nginx's resident memory (master and two workers), after the runs | $(mb "$NGINX_KB") | — |
| start to the first 200 on /index.html, first run (new profile) | $START_FIRST ms | ≤ 100 ms |
| start to the first 200 on /index.html, median of 5 later runs | $START_LATER ms | ≤ 100 ms |
| whole bundle | $BUNDLE_BYTES bytes in $BUNDLE_FILES files | ≤ 1 MB |

### Pages as the operator waits for them

$PAGES

### Page scripts in bytes

$sizes<!-- results:end -->
MD
)"
if [ -f "$RESULTS" ] && grep -q '<!-- results:begin -->' "$RESULTS"; then
  BLOCK="$block" node -e '
    const fs = require("fs"); const f = process.argv[1]; const t = fs.readFileSync(f, "utf8");
    fs.writeFileSync(f, t.replace(/<!-- results:begin -->[\s\S]*<!-- results:end -->/, () => process.env.BLOCK));' "$RESULTS"
else
  printf '# Benchmark results\n\n%s\n' "$block" > "$RESULTS"
fi
echo "written: $RESULTS" >&2
