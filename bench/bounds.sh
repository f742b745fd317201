#!/usr/bin/env bash
# The serving loop's bounds under attack: for each attack of bench/lockout.py (unfinished heads on
# both listeners, slow large bodies, connections churning at the cap) a fresh service, limited to
# 1 GiB of memory as its unit is (a memory cgroup, when this user may make one), an EA polling
# every 100 ms on a kept-alive connection, an EA opening a connection per poll and a master
# posting a signal every 100 ms. Prints the share of each one's requests answered, the
# service's peak resident size and whether it lived.
#
#   bench/bounds.sh [path/to/KorvaneBridge]
#
# ATTACKS (default "heads bodies churn"), SECONDS_PER_ATTACK (default 30) and the attackers per attack
# (HEADS_PER_LISTENER=9000, SLOW_BODIES=160, CHURNING=10200) change the run. Needs python3, curl
# and taskset; SERVER_CPUS and AUX_CPUS pin the service and the attackers.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need python3 python3
need curl curl
need taskset util-linux

exe=$(find_bridge "${1:-}")
core_sets
make_work_dir
bench_dir=$(cd "$(dirname "$0")" && pwd)
seconds=${SECONDS_PER_ATTACK:-30}
cgroup=""

# The memory cgroup (v1 or v2) the service runs in, limited to 1 GiB; empty when none can be made.
make_cgroup() {
  local v1=/sys/fs/cgroup/memory v2=/sys/fs/cgroup
  if [ -w "$v1" ]; then
    cgroup="$v1/korvane-bench-$$"
    mkdir "$cgroup" && echo $((1024 * 1024 * 1024)) >"$cgroup/memory.limit_in_bytes" && return 0
  elif [ -w "$v2/cgroup.subtree_control" ] && grep -qw memory "$v2/cgroup.controllers"; then
    cgroup="$v2/korvane-bench-$$"
    mkdir "$cgroup" && echo $((1024 * 1024 * 1024)) >"$cgroup/memory.max" && return 0
  fi
  cgroup=""
  return 1
}

remove_cgroup() {
  [ -n "$cgroup" ] && rmdir "$cgroup" 2>/dev/null || true
}
trap 'cleanup; remove_cgroup' EXIT

for attack in ${ATTACKS:-heads bodies churn}; do
  port=$(free_port)
  mt4=0
  case $attack in
    heads) attackers=${HEADS_PER_LISTENER:-9000}; mt4=$(free_port) ;;
    bodies) attackers=${SLOW_BODIES:-160} ;;
    churn) attackers=${CHURNING:-10200} ;;
    *) die "unknown attack $attack" ;;
  esac
  BRIDGE_MT4_PORT=$mt4 start_bridge "$exe" "$SERVER_CPUS" "$port" 9 "bridge-$attack"
  limit="no memory limit (no cgroup could be made)"
  if make_cgroup; then
    echo "$BRIDGE_PID" >"$cgroup/cgroup.procs"
    limit="memory limit 1 GiB (cgroup)"
  fi
  echo "== $attack ($limit; service on cores $SERVER_CPUS, attackers on $AUX_CPUS)"
  taskset -c "$AUX_CPUS" python3 "$bench_dir/lockout.py" --port "$port" --mt4-port "$mt4" \
    --attack "$attack" --attackers "$attackers" --seconds "$seconds" --pid "$BRIDGE_PID" || true
  if [ -n "$cgroup" ]; then
    for file in memory.max_usage_in_bytes memory.peak; do
      [ -r "$cgroup/$file" ] && echo "  cgroup peak: $(($(cat "$cgroup/$file") / 1048576)) MiB"
    done
    for file in memory.failcnt; do
      [ -r "$cgroup/$file" ] && echo "  cgroup limit hits: $(cat "$cgroup/$file")"
    done
  fi
  started=$(date +%s.%N)
  if wait_http "http://127.0.0.1:$port/health"; then
    echo "  /health after the attack: 200 within $(echo "$(date +%s.%N) - $started" | bc) s"
  else
    echo "  /health after the attack: no answer in 10 s"
  fi
  # The serving loop's own warnings (the unreachable cloud's are left out).
  refusals=$(grep WARNING "$BRIDGE_LOG" | grep -v "Cloud " || true)
  echo "  serving-loop WARNING lines in bridge.log: $(printf '%s' "$refusals" | grep -c . || true)"
  printf '%s\n' "$refusals" | head -n 2 | sed '/^$/d; s/^/    /'
  kill "$BRIDGE_PID" 2>/dev/null || true
  wait "$BRIDGE_PID" 2>/dev/null || true
  remove_cgroup
  cgroup=""
done
