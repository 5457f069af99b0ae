#!/usr/bin/env bash
# GET /api/... through the add-on next to nginx as a reverse proxy (a new
# upstream connection per call, like the add-on), both in front of the same
# fast upstream, and the upstream asked directly. Medians of 3 alternating runs.
source "$(dirname "$0")/lib.sh"
SECS="${SECS:-5}"

[ -x "$ROOT/build/pelorin" ] || "$ROOT/scripts/build.sh"

BODY="$(printf '{"payload":{"user":"operator","mileage":{"xy":123456789},"model":"bench","items":[%s]}}' \
  "$(seq -s, 1 60 | sed 's/[0-9]*/"x"/g')" | head -c 300)"
BODY="${BODY%?}}"
start_nginx <<CONF
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log crit;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/tmp; proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp; uwsgi_temp_path $WORK/nginx/tmp; scgi_temp_path $WORK/nginx/tmp;
  server { listen 127.0.0.1:18080 backlog=4096; default_type application/json; location / { return 200 '$BODY'; } }
  server { listen 127.0.0.1:18081 backlog=4096; location / { proxy_pass http://127.0.0.1:18080; proxy_buffering on; } }
}
CONF
wait_port 18080
wait_port 18081
start_addon 127.0.0.1 18080

PATH_Q="/api/v3/json/query/machine_info?callback=cb&_=1"
[ "$(curl -s "http://127.0.0.1:8082$PATH_Q")" = "$BODY" ] || { echo "add-on does not pass the upstream's answer through" >&2; exit 1; }

printf '%-6s | %-26s | %-26s | %-26s | %s\n' conns "upstream rps/p50/p99(ms)" "nginx proxy" "add-on" "add-on / nginx"
for c in 1 16 64; do
  declare -A R=()
  for round in 1 2 3; do
    for who in upstream nginx addon; do
      case $who in
        upstream) url="http://127.0.0.1:18080$PATH_Q" ;;
        nginx) url="http://127.0.0.1:18081$PATH_Q" ;;
        addon) url="http://127.0.0.1:8082$PATH_Q" ;;
      esac
      R[$who]+="$(measure "$url" "$c" "$SECS")"$'\n'
    done
  done
  med() { printf '%s' "${R[$1]}" | awk -v col="$2" 'NF { print $col }' | median3; }
  line=""
  for who in upstream nginx addon; do line+="$(printf '%7s / %6s / %6s' "$(med $who 1)" "$(med $who 2)" "$(med $who 3)") | "; done
  ratio=$(awk -v a="$(med addon 1)" -v n="$(med nginx 1)" 'BEGIN { printf "%.2f", a / n }')
  printf '%-6s | %s%s\n' "$c" "$line" "$ratio"
  unset R
done
