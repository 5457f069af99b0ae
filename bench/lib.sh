# Helpers shared by the benchmark scripts: sourced, not run.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
# Google Benchmark: the build makes build/bench/* only where it is installed.
# Go and Tornado run the contenders in bench/contenders.
need_apt wrk nginx-light sqlite3 curl libbenchmark-dev golang-go python3-tornado

scratch pelorin-bench

# nginx with two workers and our own prefix ($WORK/nginx, or $WORK/<name> for
# a second instance); what goes inside its http block comes on stdin.
start_nginx() {  # [name]
  local dir="$WORK/${1:-nginx}"
  mkdir -p "$dir/logs" "$dir/tmp"
  {
    cat <<CONF
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/logs/error.log crit;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp; uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;
CONF
    cat
    echo "}"
  } > "$dir/nginx.conf"
  nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' &
  PIDS+=($!)
}

# The add-on with a fresh profile whose machine address is host:port.
start_addon() {  # host port
  local home="$WORK/home"
  mkdir -p "$home/pelorin"
  sqlite3 "$home/pelorin/jobs.db" \
    "create table if not exists 'settings' ('id' integer primary key,'ip' text not null,'settings' text not null,'ts' timestamp default (datetime('now')));
     insert into settings (ip, settings) values ('bench', '{\"bot_host\":\"$1\",\"bot_port\":$2}');"
  HOME="$home" "$ROOT/build/pelorin" >/dev/null 2>&1 &
  ADDON=$!
  PIDS+=($ADDON)
  wait_port 8082
}

# wrk for a few seconds; prints "requests/s p50_ms p99_ms".
measure() {  # url connections [seconds] [wrk args...]
  local url="$1" conns="$2" secs="${3:-5}"
  shift 3 || shift $#
  local threads=$(( conns < 2 ? 1 : 2 ))
  wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "$@" "$url" 2>&1 | awk -v url="$url" -v conns="$conns" '
    # Error answers count as requests too: say so beside the figure.
    /Non-2xx|Socket errors/ { print url " at " conns ": " $0 > "/dev/stderr" }
    /Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 }
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    END { printf "%.0f %.3f %.3f\n", rps, ms(p50), ms(p99) }'
}

median3() { sort -n | sed -n 2p; }

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
