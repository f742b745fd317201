#!/usr/bin/env bash
# What one follower poll costs the machine: server CPU per request at fixed request rates, the
# service beside nginx answering a fixed 3-byte body, on the same pinned cores, interleaved in
# the same run, medians of repeats; then the idle service's CPU and wake-ups per minute. Two
# nginx are measured: "nginx+log" writes its default access line for each request to a file, as
# the service writes one to its log; "nginx" logs nothing, a server doing less than the service.
#
#   bench/cost.sh [path/to/KorvaneBridge]
#
# Settings (environment): DURATION seconds per measurement (10), REPEATS (3), ROWS (connections x
# polls per second per connection: "10x100 50x100 200x100"), IDLE_SECONDS (60, 0 skips),
# SERVER_CPUS / CLIENT_CPUS / AUX_CPUS core lists.
#   FLOOR=1: also the floor servers of build/bench (an epoll loop, the same reading each socket
#     until EAGAIN, io_uring with multishot and with plain receives), which answer the service's
#     empty-poll reply bytes and do nothing else. FLOOR=epoll: the two epoll ones alone.
#   OTHER_BRIDGES="path ...": also other builds of the service, measured the same way (named
#     bridge-2, bridge-3, ... in the order given).
#   BURST=N: also N connections opened at once on each server (bench/connect_burst.py), once a
#     repeat: the time until all were connected and answered, and SYNs sent again meanwhile.
#   SYSCALLS=1: after the repeats, one more measurement of each server with its system calls
#     counted (perf stat -e raw_syscalls:sys_enter; needs perf and the right to trace).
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

declare -A nginx_master
nginx_master[nginx]=$(cat "$work_dir/ceiling/nginx.pid")
nginx_master[nginx+log]=$(cat "$work_dir/logged/nginx.pid")
servers=(nginx nginx+log bridge)
declare -A port_of path_of pids_of
port_of[nginx]=$nginx_port path_of[nginx]=/
port_of[nginx+log]=$logged_port path_of[nginx+log]=/
port_of[bridge]=$bridge_port path_of[bridge]=$poll_path
pids_of[bridge]=$BRIDGE_PID

# Further builds of the service, each beside the first: bridge-2, bridge-3, ...
first_bridge_pid=$BRIDGE_PID
number=1
for other in ${OTHER_BRIDGES:-}; do
  number=$((number + 1))
  name=bridge-$number
  other_port=$(free_port)
  start_bridge "$(find_bridge "$other")" "$SERVER_CPUS" "$other_port" "$cloud_port" "$name"
  curl -sf -o /dev/null -X POST "http://127.0.0.1:$other_port/v1/register" \
    -H 'Content-Type: application/json' \
    -d '{"mode":"follower","userKey":"BENCH","account":"5001","cloudUrl":"http://127.0.0.1:'"$cloud_port"'/"}' ||
    die "registration on $other failed"
  echo "$name: $other"
  servers+=("$name")
  port_of[$name]=$other_port path_of[$name]=$poll_path pids_of[$name]=$BRIDGE_PID
done
BRIDGE_PID=$first_bridge_pid

# start_floor NAME PROGRAM [ARGUMENTS]: a floor server of build/bench on the servers' cores; its
# reply must be the service's, byte for byte.
start_floor() {
  local name=$1 program=$2 port
  shift 2
  [ -x "$program" ] || die "no $program; build first (scripts/build; the io_uring one needs liburing-dev)"
  port=$(free_port)
  taskset -c "$SERVER_CPUS" "$program" --port "$port" "$@" 2>"$work_dir/$name.txt" &
  started_pids+=($!)
  pids_of[$name]=$!
  wait_http "http://127.0.0.1:$port/" || die "$name did not start: $(cat "$work_dir/$name.txt")"
  cmp -s <(curl -s -i "http://127.0.0.1:$port$poll_path") <(curl -s -i "http://127.0.0.1:$bridge_port$poll_path") ||
    die "$name does not answer the service's bytes"
  servers+=("$name")
  port_of[$name]=$port path_of[$name]=$poll_path
}
if [ "${FLOOR:-0}" = 1 ] || [ "${FLOOR:-0}" = epoll ]; then
  bench_bin=$(dirname "$client")
  start_floor epoll "$bench_bin/floor_epoll_server"
  start_floor epoll-drain "$bench_bin/floor_epoll_server" --drain
fi
if [ "${FLOOR:-0}" = 1 ]; then
  start_floor uring "$bench_bin/floor_uring_server"
  start_floor uring-plain "$bench_bin/floor_uring_server" --plain-recv
  for name in uring uring-plain; do echo "$name: $(cat "$work_dir/$name.txt")"; done
fi

# Every process of a server: nginx's master and workers, or the one process of the others.
server_pids() {
  local master=${nginx_master[$1]:-}
  if [ -n "$master" ]; then echo "$master $(pgrep -P "$master" | tr '\n' ' ')"; else echo "${pids_of[$1]}"; fi
}
# CPU ticks, user and system (threads that ended included), of the processes given.
cpu_ticks() {
  local pid user=0 system=0 u s
  for pid in "$@"; do
    read -r u s < <(awk '{print $14, $15}' "/proc/$pid/stat")
    user=$((user + u)) system=$((system + s))
  done
  echo "$user $system"
}
tick_hz=$(getconf CLK_TCK)

# load SERVER CONNECTIONS RATE: the fixed-rate load against SERVER; prints the generator's line.
load() {
  local server=$1
  taskset -c "$CLIENT_CPUS" "$client" --port "${port_of[$server]}" --path "${path_of[$server]}" \
    --connections "$2" --rate "$3" --seconds "$DURATION"
}

# Resident size in KiB of all the processes given.
rss_sum() {
  local pid total=0
  for pid in "$@"; do total=$((total + $(rss_kib "$pid"))); done
  echo "$total"
}

# measure SERVER CONNECTIONS RATE: prints "cpu_us user_us system_us p50_us p99_us requests
# rss_mib failures", CPU per request, the resident size three quarters into the run.
measure() {
  local server=$1 pids out u0 s0 u1 s1
  pids=$(server_pids "$server")
  # shellcheck disable=SC2086
  read -r u0 s0 < <(cpu_ticks $pids)
  # shellcheck disable=SC2086
  (sleep "$(awk -v d="$DURATION" 'BEGIN { print d * 0.75 }')" && rss_sum $pids >"$work_dir/rss.txt") &
  local sampler=$!
  out=$(load "$@") || echo "  ($server: failures: $out)" >&2
  wait "$sampler" || true
  # shellcheck disable=SC2086
  read -r u1 s1 < <(cpu_ticks $pids)
  local requests p50 p99
  requests=$(sed -E 's/.*requests=([0-9]+).*/\1/' <<<"$out")
  p50=$(sed -E 's/.*p50_us=([0-9.]+).*/\1/' <<<"$out")
  p99=$(sed -E 's/.*p99_us=([0-9.]+).*/\1/' <<<"$out")
  local failures
  failures=$(sed -nE 's/.*failures=([0-9]+).*/\1/p' <<<"$out")
  awk -v u=$((u1 - u0)) -v s=$((s1 - s0)) -v hz="$tick_hz" -v n="$requests" -v a="$p50" -v b="$p99" \
    -v rss="$(cat "$work_dir/rss.txt")" -v f="${failures:-0}" \
    'BEGIN { k = (n > 0 ? 1e6 / hz / n : 0); printf "%.1f %.1f %.1f %s %s %d %.1f %d\n", (u + s) * k, u * k, s * k, a, b, n, rss / 1024, f }'
}

# burst SERVER N: N connections opened at once, one request each.
burst() {
  taskset -c "$CLIENT_CPUS" python3 "$(dirname "$0")/connect_burst.py" --port "${port_of[$1]}" \
    --path "${path_of[$1]}" --connections "$2"
}

# The system calls counted one by one beside the total: those of the servers' loops.
syscall_names="read readv recvfrom recvmsg write writev sendto sendmsg epoll_wait epoll_ctl io_uring_enter
  futex timerfd_settime accept4 close"

# syscalls SERVER CONNECTIONS RATE: system calls per request, all threads of the server counted
# over one load run; prints the total, then NAME=COUNT for each named call that was made.
syscalls() {
  local server=$1 out events name
  events=(-e raw_syscalls:sys_enter)
  for name in $syscall_names; do
    grep -q "syscalls:sys_enter_$name " <<<"$tracepoints" && events+=(-e "syscalls:sys_enter_$name")
  done
  perf stat "${events[@]}" -x, -o "$work_dir/perf.txt" -p "$(server_pids "$server" | xargs | tr ' ' ',')" &
  local perf_pid=$!
  sleep 0.5
  out=$(load "$@") || true
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
  awk -F, -v n="$(sed -E 's/.*requests=([0-9]+).*/\1/' <<<"$out")" '
    n > 0 && $3 == "raw_syscalls:sys_enter" { total = sprintf("%.2f", $1 / n) }
    n > 0 && $3 ~ /^syscalls:sys_enter_/ && $1 + 0 > 0 {
      name = $3; sub(/^syscalls:sys_enter_/, "", name); parts = parts sprintf(" %s=%.2f", name, $1 / n)
    }
    END { print (total == "" ? "0" : total) parts }' "$work_dir/perf.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "servers: ${servers[*]}"
declare -A results calls bursts start_rss
for server in "${servers[@]}"; do
  # shellcheck disable=SC2046
  start_rss[$server]=$(rss_sum $(server_pids "$server"))
done
for ((r = 1; r <= REPEATS; r++)); do
  if [ -n "${BURST:-}" ]; then
    for server in "${servers[@]}"; do
      bursts[$server]+="$(burst "$server" "$BURST")"$'\n'
      sleep 1
    done
  fi
  for row in $ROWS; do
    for server in "${servers[@]}"; do
      results[$row,$server]+="$(measure "$server" "${row%x*}" "${row#*x}")"$'\n'
    done
  done
done
if [ "${SYSCALLS:-0}" = 1 ]; then
  need perf linux-perf
  tracepoints=$(perf list tracepoint 2>/dev/null)
  for row in $ROWS; do
    for server in "${servers[@]}"; do
      calls[$row,$server]=$(syscalls "$server" "${row%x*}" "${row#*x}")
    done
  done
fi

if [ "${SYSCALLS:-0}" = 1 ]; then
  echo
  echo "system calls per request, by call:"
  for row in $ROWS; do
    for server in "${servers[@]}"; do
      read -r _ parts <<<"${calls[$row,$server]}"
      echo "  $row $server:$parts"
    done
  done
fi

echo
printf '| load | server | µs CPU/req | user / system µs | ratio to nginx | paired ratios, median (range) | paired ratios to nginx+log | p50 µs | p99 µs | system calls/req | RSS MiB, median (range) | failures |\n'
printf '| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n'
for row in $ROWS; do
  connections=${row%x*}
  rate=${row#*x}
  values() { printf '%s' "${results[$row,$1]}" | awk -v c="$2" 'NF { print $c }'; }
  col() { values "$1" "$2" | median; }
  n_cpu=$(col nginx 1)
  # Each repeat's ratio against a reference measured in the same repeat, median (range): the
  # spread the machine gives.
  paired() {
    local ratios
    ratios=$(paste <(values "$1" 1) <(values "$2" 1) | awk '$2 > 0 { printf "%.3f\n", $1 / $2 }')
    printf '%s (%s)' "$(printf '%s\n' "$ratios" | median | awk '{ printf "%.2f", $1 }')" \
      "$(printf '%s\n' "$ratios" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f–%.2f", lo, hi }')"
  }
  range() { values "$1" "$2" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s–%s", lo, hi }'; }
  for server in "${servers[@]}"; do
    cpu=$(col "$server" 1)
    printf '| %s × %s/s (%s/s) | %s | %s | %s / %s | %s | %s | %s | %s | %s | %s | %s (%s) | %s |\n' "$connections" "$rate" \
      "$(awk -v c="$connections" -v r="$rate" 'BEGIN { print c * r }')" "$server" "$cpu" "$(col "$server" 2)" "$(col "$server" 3)" \
      "$(awk -v a="$cpu" -v b="$n_cpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
      "$(paired "$server" nginx)" "$(paired "$server" nginx+log)" \
      "$(col "$server" 4)" "$(col "$server" 5)" "$(awk '{ print $1 }' <<<"${calls[$row,$server]:-–}")" \
      "$(col "$server" 7)" "$(range "$server" 7)" "$(values "$server" 8 | awk '{ s += $1 } END { print s + 0 }')"
  done
done

if [ -n "${BURST:-}" ]; then
  echo
  echo "$BURST connections opened at once, $REPEATS times each (seconds until all were connected /"
  echo "all answered, median (range); failures, SYNs sent again and listen-queue overflows, summed;"
  echo "the kernel's counters are the machine's, so other traffic on it counts too):"
  for server in "${servers[@]}"; do
    field() { printf '%s' "${bursts[$server]}" | sed -nE "s/.*$1=([-0-9.]+).*/\1/p"; }
    spread() { field "$1" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s–%s", lo, hi }'; }
    printf '  %s: connected %s s (%s), answered %s s (%s); failures %s, SYN retransmits %s, overflows %s\n' \
      "$server" "$(field connected_s | median)" "$(spread connected_s)" "$(field answered_s | median)" \
      "$(spread answered_s)" "$(field failures | awk '{ s += $1 } END { print s + 0 }')" \
      "$(field syn_retransmits | awk '{ s += $1 } END { print s + 0 }')" \
      "$(field listen_overflows | awk '{ s += $1 } END { print s + 0 }')"
  done
fi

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
  echo "resident size at start and $((IDLE_SECONDS + 7)) s after the last load ended, MiB:"
  for server in "${servers[@]}"; do
    # shellcheck disable=SC2046
    awk -v a="${start_rss[$server]}" -v b="$(rss_sum $(server_pids "$server"))" -v n="$server" \
      'BEGIN { printf "  %s: %.1f -> %.1f (%+.1f)\n", n, a / 1024, b / 1024, (b - a) / 1024 }'
  done
fi
