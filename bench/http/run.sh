#!/usr/bin/env bash
# HTTP throughput of Tavlo against nginx on this machine, in one run.
#
#   bench/http/run.sh [duration] ["connections..."] [rounds]    (defaults: 5s, "50 1000", 3)
#
# Uses build/tavlo as it is (build it first: make build; TAVLO_BIN overrides
# the path), wrk, and Debian's nginx. Tavlo gets a throwaway configuration
# whose photo server is an unused loopback port; nginx serves the same bytes
# from a temporary directory on another loopback port. Requests to Tavlo go
# through its whole middleware chain. Each pair of runs is repeated for the
# rounds, Tavlo and nginx taking turns, so that a moment of load from
# elsewhere on the machine falls on both; the median rate of the rounds counts.
# Prints requests per second, the slowest request of all rounds, and Tavlo's
# share of nginx's rate for each number of connections (target: 0.6 or more,
# no socket errors, and at 50 connections no request slower than 100 ms).
# Then 500 clients trickle request heads in while GET /health is probed
# (build/bench/http/bench_http_trickle; target: every probe within 50 ms).
set -euo pipefail

duration="${1:-5s}"
connection_counts="${2:-50 1000}"
rounds="${3:-3}"
threads=4
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${TAVLO_BIN:-$root/build/tavlo}"
version="$(sed -n 's/^project(tavlo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

for tool in wrk nginx; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] ||
    { echo "skipped: $tool is not installed (apt-get install wrk nginx)" >&2; exit 0; }
done
[ -x "$bin" ] || { echo "missing: $bin (run make build)" >&2; exit 1; }
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

work="$(mktemp -d)"
tavlo_pid=""
nginx_pid=""
cleanup() {
  [ -n "$tavlo_pid" ] && kill "$tavlo_pid" 2>/dev/null && wait "$tavlo_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Below the range the kernel hands out to outgoing connections: on a busy
# machine a port in that range is often some connection's own, and binding it
# fails although nothing listens there.
ephemeral_low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
free_port() {
  local p
  while :; do
    p=$((10000 + RANDOM % (ephemeral_low - 10000)))
    listening "$p" || { echo "$p"; return; }
  done
}
wait_for() {
  local i
  for i in $(seq 1 200); do
    listening "$1" && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

tavlo_port="$(free_port)"
nginx_port="$(free_port)"
while [ "$nginx_port" = "$tavlo_port" ]; do nginx_port="$(free_port)"; done

mkdir -p "$work/tavlo/tmp" "$work/nginx/www/assets/css" "$work/nginx/tmp"
unused_port="$(free_port)"
cat > "$work/tavlo/config.yaml" <<YAML
immich_url: "http://127.0.0.1:$unused_port"
immich_api_key: "bench"
YAML
(cd "$work/tavlo" && TMPDIR="$work/tavlo/tmp" TAVLO_PORT="$tavlo_port" exec "$bin" >"$work/tavlo.out" 2>"$work/tavlo.err") &
tavlo_pid=$!

css="frontend/public/assets/css/tavlo.css"
cp "$root/$css" "$work/nginx/www/assets/css/tavlo.$version.css"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  types { text/css css; }
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/www;
    location = /health { default_type text/plain; return 200 "OK"; }
  }
}
CONF
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
if [ -n "$user_line" ]; then sed -i "1i $user_line" "$work/nginx/nginx.conf"; fi
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!

wait_for "$tavlo_port" || { cat "$work/tavlo.err" >&2; exit 1; }
wait_for "$nginx_port" || { cat "$work/nginx/error.log" >&2; exit 1; }

# Prints "<requests/s> <max latency ms> <errors>" for one wrk run.
measure() {
  local out rps max errors
  out="$(wrk -t"$threads" -c"$connections" -d"$duration" "$1")"
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  max="$(awk '$1 == "Latency" {print $4}' <<<"$out")"
  errors="$(awk '/Non-2xx|Socket errors/ {n++} END {print n+0}' <<<"$out")"
  case "$max" in
    *us) max="$(awk -v v="${max%us}" 'BEGIN {printf "%.2f", v / 1000}')" ;;
    *ms) max="${max%ms}" ;;
    *s) max="$(awk -v v="${max%s}" 'BEGIN {printf "%.2f", v * 1000}')" ;;
  esac
  echo "$rps $max $errors"
}
# "<median req/s> <max latency ms> <errors>" over the rounds of one URL.
summary() {
  local median max errors
  median="$(printf '%s\n' "$@" | awk '{print $1}' | sort -g |
    awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else printf "%.2f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2}')"
  max="$(printf '%s\n' "$@" | awk '$2 + 0 > m + 0 {m = $2} END {print m}')"
  errors="$(printf '%s\n' "$@" | awk '{e += $3} END {print e + 0}')"
  echo "$median $max $errors"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

file="/assets/css/tavlo.$version.css"
size="$(wc -c <"$root/$css")"
verdict=0
report=""
for connections in $connection_counts; do
  # Warm both servers (connections, caches) before measuring.
  wrk -t"$threads" -c"$connections" -d1s "http://127.0.0.1:$tavlo_port/health" >/dev/null
  wrk -t"$threads" -c"$connections" -d1s "http://127.0.0.1:$nginx_port/health" >/dev/null
  t_health_all=() n_health_all=() t_file_all=() n_file_all=()
  for i in $(seq 1 "$rounds"); do
    t_health_all+=("$(measure "http://127.0.0.1:$tavlo_port/health")")
    n_health_all+=("$(measure "http://127.0.0.1:$nginx_port/health")")
    t_file_all+=("$(measure "http://127.0.0.1:$tavlo_port$file")")
    n_file_all+=("$(measure "http://127.0.0.1:$nginx_port$file")")
  done
  read -r t_health t_health_max t_health_err <<<"$(summary "${t_health_all[@]}")"
  read -r n_health n_health_max n_health_err <<<"$(summary "${n_health_all[@]}")"
  read -r t_file t_file_max t_file_err <<<"$(summary "${t_file_all[@]}")"
  read -r n_file n_file_max n_file_err <<<"$(summary "${n_file_all[@]}")"
  report+="$(printf '%-6s %-34s %14s %14s %8s %10sms %10sms %7s' "$connections" "GET /health" "$t_health" "$n_health" \
    "$(ratio "$t_health" "$n_health")" "$t_health_max" "$n_health_max" "$t_health_err")"$'\n'
  report+="$(printf '%-6s %-34s %14s %14s %8s %10sms %10sms %7s' "$connections" "GET $file" "$t_file" "$n_file" \
    "$(ratio "$t_file" "$n_file")" "$t_file_max" "$n_file_max" "$t_file_err")"$'\n'
  slowest=100000
  [ "$connections" -le 50 ] && slowest=100
  for pair in "$t_health $n_health $t_health_max" "$t_file $n_file $t_file_max"; do
    read -r t n m <<<"$pair"
    awk -v t="$t" -v n="$n" -v m="$m" -v s="$slowest" 'BEGIN {exit !(n > 0 && t / n >= 0.6 && m <= s)}' || verdict=1
  done
  [ "$((t_health_err + t_file_err))" -eq 0 ] || verdict=1
done

echo
echo "wrk: $threads threads, $rounds rounds of $duration per row; static file $css ($size bytes)"
printf '%-6s %-34s %14s %14s %8s %12s %12s %7s\n' "conns" "route" "tavlo req/s" "nginx req/s" "ratio" "tavlo max" \
  "nginx max" "errors"
printf '%s' "$report"

trickle="$root/build/bench/http/bench_http_trickle"
if [ -x "$trickle" ]; then
  echo
  "$trickle" "$tavlo_port" 500 10 2000 || verdict=1
else
  echo "skipped the trickling clients: $trickle is not built (make build)"
fi

echo
if [ "$verdict" = 0 ]; then
  echo "target met: at least 0.6 of nginx with no errors (and at 50 connections no request slower than 100 ms)"
else
  echo "target missed: at least 0.6 of nginx with no errors (and at 50 connections no request slower than 100 ms)"
fi
exit "$verdict"
