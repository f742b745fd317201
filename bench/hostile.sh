#!/usr/bin/env bash
# Hostile callers, one finding after another, against one service and the soak's fake cloud:
# an EA polling beside 1,100 attackers of each kind that hold connections (bench/lockout.py),
# a 62,000-member object, a cross-site poll, a 64 MiB cloud answer, a 100 MiB configuration,
# 500 signals to a cloud that trickles, 20,000 registrations. Prints a figure for each; run it
# with the executable of another build to compare (the landed one, say).
#
#   bench/hostile.sh [path/to/KorvaneBridge]
#   HOSTILE_ONLY=own_key_flood,shared_queue_flood bench/hostile.sh   # only these findings
#
# Needs python3, curl and taskset; SERVER_CPUS and AUX_CPUS pin the service and the fake cloud.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need python3 python3
need curl curl
need taskset util-linux

exe=$(find_bridge "${1:-}")
core_sets
make_work_dir
bench_dir=$(cd "$(dirname "$0")" && pwd)
cloud_port=$(free_port)
bridge_port=$(free_port)
# A cloud that stays up: only its /hostile/ paths misbehave.
taskset -c "$AUX_CPUS" python3 "$bench_dir/soak_cloud.py" --port "$cloud_port" \
  --start "$(date +%s)" --phase 1000000 >"$work_dir/cloud.txt" 2>&1 &
started_pids+=($!)
wait_http "http://127.0.0.1:$cloud_port/GetOrders/x/y" || die "the fake cloud did not start"
start_bridge "$exe" "$SERVER_CPUS" "$bridge_port" "$cloud_port"
# First, while the registry has room for the EA's session.
if [ -z "${HOSTILE_ONLY:-}" ]; then
  python3 "$bench_dir/lockout.py" --port "$bridge_port" --attackers "${LOCKOUT_ATTACKERS:-1100}" || true
fi
python3 "$bench_dir/hostile_figures.py" --port "$bridge_port" --pid "$BRIDGE_PID" \
  --cloud-url "http://127.0.0.1:$cloud_port/" --only "${HOSTILE_ONLY:-}" \
  --config "$work_dir/bridge/local/Korvane/Bridge/bridge_config.json" || true
echo "bridge.log: $(stat -c %s "$BRIDGE_LOG") bytes"
