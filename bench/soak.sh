#!/usr/bin/env bash
# Soak and fault run: the service under mixed load for a bounded time while a fake cloud cycles
# through up, slow, 500, never answering and flapping (each phase a tenth of the run, so the cycle
# runs twice). Loopback only.
#
#   bench/soak.sh [--minutes N] [--no-hostile] [path/to/KorvaneBridge]
#
# Hostile callers run beside the normal load (see bench/soak_driver.py; --no-hostile leaves them
# out). Prints and checks: the service neither crashes nor hangs, master replies per cloud phase
# stay as fast as with the cloud up, the resident size stays flat once every phase has been met,
# the threads stay bounded, every fanned-out item reaches each follower exactly once or is
# accounted for by a queue_drop event, and every hostile call is refused as the service's bounds
# say; the log's size is printed. Exits non-zero when a check fails. Needs python3 (standard
# library only), curl and taskset. SERVER_CPUS, CLIENT_CPUS and AUX_CPUS pin the service, the
# driver and the fake cloud (as in bench/lib.sh).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

minutes=10
exe_arg=""
driver_flags=()
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --minutes=*) minutes=${1#*=}; shift ;;
    --no-hostile) driver_flags+=(--no-hostile); shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) exe_arg=$1; shift ;;
  esac
done
need python3 python3
need curl curl
need taskset util-linux

exe=$(find_bridge "$exe_arg")
seconds=$(python3 -c "print(int(float('$minutes') * 60))")
((seconds >= 50)) || die "--minutes must give at least 50 seconds"
phase=$(python3 -c "print($seconds / 10)")
core_sets
make_work_dir
bench_dir=$(cd "$(dirname "$0")" && pwd)
cloud_port=$(free_port)
bridge_port=$(free_port)

start=$(python3 -c 'import time; print(time.time() + 3)')
taskset -c "$AUX_CPUS" python3 "$bench_dir/soak_cloud.py" --port "$cloud_port" --start "$start" \
  --phase "$phase" >"$work_dir/cloud.txt" 2>&1 &
cloud_pid=$!
started_pids+=("$cloud_pid")
start_bridge "$exe" "$SERVER_CPUS" "$bridge_port" "$cloud_port"
config="$work_dir/bridge/local/Korvane/Bridge/bridge_config.json"

echo "soak: ${seconds}s, cloud phases of ${phase}s (up, slow, 500, silent, flapping, twice);" \
  "service on cores $SERVER_CPUS, driver on $CLIENT_CPUS, fake cloud on $AUX_CPUS"

# Resident size and thread count of the service every 2 s.
(
  while kill -0 "$BRIDGE_PID" 2>/dev/null; do
    awk -v t="$(date +%s)" '/^VmRSS:/ {r=$2} /^Threads:/ {n=$2} END {print t, r, n}' \
      "/proc/$BRIDGE_PID/status" 2>/dev/null || true
    sleep 2
  done
) >"$work_dir/rss.txt" &
started_pids+=($!)

status=0
(cd "$bench_dir" && timeout $((seconds + 180)) taskset -c "$CLIENT_CPUS" python3 soak_driver.py \
  --port "$bridge_port" --cloud-url "http://127.0.0.1:$cloud_port/" --config "$config" \
  --start "$start" --phase "$phase" --seconds "$seconds" "${driver_flags[@]}") || status=1

echo "service:"
if kill -0 "$BRIDGE_PID" 2>/dev/null && curl -sf -o /dev/null --max-time 2 \
  "http://127.0.0.1:$bridge_port/health"; then
  echo "  alive and answering /health after the run"
else
  echo "  FAIL: the service is gone or does not answer"
  status=1
fi
# Flat: the first cycle is the warm-up, meeting every cloud phase once (the silent one leaves
# hundreds of relay threads waiting, and the allocator keeps their arenas); the second cycle must
# not rise above the first cycle's peak by more than 10% + 2 MiB. A leak grows with the load, so
# it shows there; each phase is printed beside the same phase of the first cycle.
python3 - "$work_dir/rss.txt" "$start" "$seconds" <<'PY' || status=1
import statistics, sys
path, start, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
rows = [tuple(map(float, line.split())) for line in open(path) if len(line.split()) == 3]
names = ["up", "slow", "500", "silent", "flapping"]
def slot(k):
    return [r for r in rows if start + k * seconds / 10 <= r[0] < start + (k + 1) * seconds / 10]
print("  resident size (MiB, median) and threads (most) per cloud phase, first / second cycle:")
for k, name in enumerate(names):
    first, second = slot(k), slot(k + 5)
    if not first or not second:
        print("  FAIL: too few resident-size samples"); sys.exit(1)
    print("    %-9s %6.1f / %6.1f   threads %4d / %4d" % (
        name, statistics.median(r[1] for r in first) / 1024,
        statistics.median(r[1] for r in second) / 1024,
        max(r[2] for r in first), max(r[2] for r in second)))
first_peak = max(r[1] for k in range(5) for r in slot(k))
second_peak = max(r[1] for k in range(5, 10) for r in slot(k))
flat = second_peak <= first_peak * 1.10 + 2048
print("  resident size peak %.1f MiB in the first cycle, %.1f MiB in the second: %s" % (
    first_peak / 1024, second_peak / 1024, "flat" if flat else "FAIL: grew"))
# The relay holds at most 32 cloud-post threads; the rest are the driver's connections and the
# service's own few, whatever the cloud does.
most = max(r[2] for r in rows)
bounded = most <= 128
print("  threads at most %d: %s" % (most, "bounded" if bounded else "FAIL: more than 128"))
sys.exit(0 if flat and bounded else 1)
PY
log_bytes=$(cat "$BRIDGE_LOG"* 2>/dev/null | wc -c)
echo "  bridge.log (with any earlier generation): $((log_bytes / 1024)) KiB after ${seconds}s"
kill "$cloud_pid" 2>/dev/null || true
wait "$cloud_pid" 2>/dev/null || true
echo "fake cloud requests by phase:"
sed 's/^/  /' "$work_dir/cloud.txt"
# Client info goes to the configured cloud only, whatever cloud a caller registered with.
if grep -q -E '^cloud hostile +[a-z]' "$work_dir/cloud.txt"; then
  echo "  FAIL: the service posted to a cloud that a caller named"
  status=1
fi
if grep -q -E '\[(ERROR|CRITICAL)\] korvane\.bridge:' "$BRIDGE_LOG"; then
  echo "  service log errors:"; grep -E '\[(ERROR|CRITICAL)\] korvane\.bridge:' "$BRIDGE_LOG" | head -5
fi
[ $status -eq 0 ] && echo "soak: all checks passed" || echo "soak: FAILED"
exit $status
