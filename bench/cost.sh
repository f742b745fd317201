#!/usr/bin/env bash
# What one follower poll costs the machine: server CPU per request at fixed request rates, the
# service beside nginx answering a fixed 3-byte body, on the same pinned cores, interleaved in
# the same run, medians of repeats; then the idle service's CPU and wake-ups per minute. Two
# nginx are measured: "nginx+log" writes an access line per request to a file (its default
# access log), as the service does; "nginx" logs nothing, the floor of a server doing less.
#
#   bench/cost.sh [path/to/KorvaneBridge]
#
# Settings (environment): DURATION seconds per measurement (10), REPEATS (3), ROWS (connections x
# polls per second per connection: "10x100 50x100 200x100"), IDLE_SECONDS (60, 0 skips),
# SERVER_CPUS / CLIENT_CPUS / AUX_CPUS core lists.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

need nginx nginx-light
need taskset util-linux
need curl curl

exe=$(find_bridge "${1:-}")
client=$(dirname "$(dirname "$exe")")/bench/poll_rate_bench
[ -x "$client" ] || die "no load generator at $client; build first (scripts/build)"
DURATION=${DURATION:-10}
REPEATS=${REPEATS:-3}
ROWS=${ROWS:-"10x100 50x100 200x100"}
IDLE_SECONDS=${IDLE_SECONDS:-60}
core_sets

make_work_dir
nginx_port=$(free_port)
logged_port=$(free_port)
cloud_port=$(free_port)
bridge_port=$(free_port)

echo "machine: $(nproc) cores; servers on cores $SERVER_CPUS, load on $CLIENT_CPUS, fake cloud on" \
  "$AUX_CPUS; ${DURATION}s per measurement, $REPEATS repeats"

start_nginx ceiling "$SERVER_CPUS" "$nginx_port" '[]\n'
NGINX_ACCESS_LOG=1 start_nginx logged "$SERVER_CPUS" "$logged_port" '[]\n'
start_nginx cloud "$AUX_CPUS" "$cloud_port" '{}' '{"allowed":true,"max_followers":-1,"denied_accounts":[]}'
start_bridge "$exe" "$SERVER_CPUS" "$bridge_port" "$cloud_port"
curl -sf -o /dev/null -X POST "http://127.0.0.1:$bridge_port/v1/register" \
  -H 'Content-Type: application/json' \
  -d '{"mode":"follower","userKey":"BENCH","account":"5001","cloudUrl":"http://127.0.0.1:'"$cloud_port"'/"}' ||
  die "registration failed"
poll_path="/v1/follower/orders?userKey=BENCH&account=5001"

# Every process of a server: nginx's master and workers, or the service.
server_pids() {
  local master
  case $1 in
    nginx) master=$(cat "$work_dir/ceiling/nginx.pid") ;;
    nginx+log) master=$(cat "$work_dir/logged/nginx.pid") ;;
    *) echo "$BRIDGE_PID"; return ;;
  esac
  echo "$master $(pgrep -P "$master" | tr '\n' ' ')"
}
# CPU ticks (user + system, threads that ended included) of the processes given.
cpu_ticks() {
  local pid total=0
  for pid in "$@"; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
tick_hz=$(getconf CLK_TCK)

# measure SERVER CONNECTIONS RATE: prints "cpu_us_per_request p50_us p99_us requests".
measure() {
  local server=$1 connections=$2 rate=$3 port path pids before after out
  case $server in
    nginx) port=$nginx_port path=/ ;;
    nginx+log) port=$logged_port path=/ ;;
    *) port=$bridge_port path=$poll_path ;;
  esac
  pids=$(server_pids "$server")
  # shellcheck disable=SC2086
  before=$(cpu_ticks $pids)
  out=$(taskset -c "$CLIENT_CPUS" "$client" --port "$port" --path "$path" --connections "$connections" \
    --rate "$rate" --seconds "$DURATION") || echo "  ($server: failures: $out)" >&2
  # shellcheck disable=SC2086
  after=$(cpu_ticks $pids)
  local requests p50 p99
  requests=$(sed -E 's/.*requests=([0-9]+).*/\1/' <<<"$out")
  p50=$(sed -E 's/.*p50_us=([0-9.]+).*/\1/' <<<"$out")
  p99=$(sed -E 's/.*p99_us=([0-9.]+).*/\1/' <<<"$out")
  awk -v t=$((after - before)) -v hz="$tick_hz" -v n="$requests" -v a="$p50" -v b="$p99" \
    'BEGIN { printf "%.1f %s %s %d\n", (n > 0 ? t * 1e6 / hz / n : 0), a, b, n }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

declare -A results
for ((r = 1; r <= REPEATS; r++)); do
  for row in $ROWS; do
    connections=${row%x*}
    rate=${row#*x}
    for server in nginx+log nginx bridge; do
      results[$row,$server]+="$(measure "$server" "$connections" "$rate")"$'\n'
    done
  done
done

values() { printf '%s' "${results[$row,$1]}" | awk -v c="$2" 'NF { print $c }'; }
col() { values "$1" "$2" | median; }
# Each repeat's ratio against the nginx measured just before it: the spread the machine gives.
paired() {
  local ratios
  ratios=$(paste <(values bridge 1) <(values "$1" 1) | awk '$2 > 0 { printf "%.3f\n", $1 / $2 }')
  printf '%s (%s)' "$(printf '%s\n' "$ratios" | median | awk '{ printf "%.2f", $1 }')" \
    "$(printf '%s\n' "$ratios" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f–%.2f", lo, hi }')"
}

echo
printf '| load | req/s | nginx+log µs CPU/req | nginx µs CPU/req | KorvaneBridge µs CPU/req | ratio to nginx+log, paired median (range) | ratio to nginx, paired median (range) | p50 µs nginx+log / nginx / bridge | p99 µs nginx+log / nginx / bridge |\n'
printf '| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n'
for row in $ROWS; do
  connections=${row%x*}
  rate=${row#*x}
  printf '| %s × %s/s | %s | %s | %s | %s | %s | %s | %s / %s / %s | %s / %s / %s |\n' "$connections" "$rate" \
    $((connections * rate)) "$(col nginx+log 1)" "$(col nginx 1)" "$(col bridge 1)" \
    "$(paired nginx+log)" "$(paired nginx)" \
    "$(col nginx+log 2)" "$(col nginx 2)" "$(col bridge 2)" "$(col nginx+log 3)" "$(col nginx 3)" "$(col bridge 3)"
done

if ((IDLE_SECONDS > 0)); then
  # Kept-alive connections of the load end first (the keep-alive time-out is 5 s).
  sleep 7
  # Run time in ns and context switches (each a wake-up) of every thread of the service.
  thread_sums() {
    local ns=0 switches=0 task
    for task in /proc/"$BRIDGE_PID"/task/*; do
      ns=$((ns + $(awk '{print $1}' "$task/schedstat")))
      switches=$((switches + $(awk '/ctxt_switches/ { s += $2 } END { print s }' "$task/status")))
    done
    echo "$ns $switches"
  }
  read -r ns0 sw0 < <(thread_sums)
  sleep "$IDLE_SECONDS"
  read -r ns1 sw1 < <(thread_sums)
  awk -v ns=$((ns1 - ns0)) -v sw=$((sw1 - sw0)) -v s="$IDLE_SECONDS" \
    'BEGIN { printf "\nidle, no traffic: %.2f ms CPU and %.1f wake-ups per minute (over %d s)\n", ns / 1e6 * 60 / s, sw * 60 / s, s }'
fi
