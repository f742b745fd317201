#!/usr/bin/env bash
# Instructions per empty poll, user space, the whole service: the service under callgrind with
# counting off, 3 s of polls to warm up, then counting on for 20,000 polls (20 kept-alive
# connections x 50/s x 20 s), divided by the polls answered. A count, not a time: it holds on a
# loaded machine, where CPU times spread.
#
#   bench/callgrind_poll.sh [path/to/KorvaneBridge ...]
#
# Each build given is measured in turn (default: the one of the build folder). Settings
# (environment): SERVER_CPUS (5), CLIENT_CPUS (6).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

need valgrind valgrind
need taskset util-linux
need curl curl

SERVER_CPUS=${SERVER_CPUS:-5}
CLIENT_CPUS=${CLIENT_CPUS:-6}
make_work_dir
[ $# -gt 0 ] || set -- "$(find_bridge "")"
number=0
for given in "$@"; do
  exe=$(find_bridge "$given")
  client=$(dirname "$(dirname "$exe")")/bench/poll_rate_bench
  [ -x "$client" ] || client=$bench_root/build/bench/poll_rate_bench
  [ -x "$client" ] || die "no load generator beside $exe nor in build/bench; build first"
  number=$((number + 1))
  dir=$work_dir/callgrind-$number
  mkdir -p "$dir/bin" "$dir/local/Korvane/Bridge" "$dir/home"
  cp "$exe" "$dir/bin/KorvaneBridge"
  port=$(free_port)
  printf '{"port": %s, "mt4_port": 0, "cloud_url": "http://127.0.0.1:9/", "user_key": "BENCH"}' \
    "$port" >"$dir/local/Korvane/Bridge/bridge_config.json"
  (
    cd "$dir/bin"
    export LOCALAPPDATA="$dir/local" HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share"
    exec taskset -c "$SERVER_CPUS" valgrind --tool=callgrind --instr-atstart=no \
      --callgrind-out-file="$dir/callgrind.out" ./KorvaneBridge >"$dir/output.txt" 2>&1
  ) &
  pid=$!
  started_pids+=("$pid")
  wait_http "http://127.0.0.1:$port/health" || die "the service did not start: $(cat "$dir/output.txt")"
  curl -sf -o /dev/null -X POST "http://127.0.0.1:$port/v1/register" \
    -H 'Content-Type: application/json' -d '{"mode":"follower","userKey":"BENCH","account":"5001"}' ||
    die "registration failed"
  path="/v1/follower/orders?userKey=BENCH&account=5001"
  poll() { taskset -c "$CLIENT_CPUS" "$client" --port "$port" --path "$path" --connections 20 --rate 50 --seconds "$1"; }
  poll 3 >/dev/null
  callgrind_control -i on "$pid" >/dev/null 2>&1
  out=$(poll 20)
  callgrind_control -i off "$pid" >/dev/null 2>&1
  callgrind_control -d "$pid" >/dev/null 2>&1
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  polls=$(sed -E 's/.*requests=([0-9]+).*/\1/' <<<"$out")
  total=$(awk '/^(summary|totals):/ { print $2 }' "$dir"/callgrind.out* | sort -n | tail -1)
  echo "$given: $((total / polls)) instructions per poll ($polls polls; $out)"
done
