#!/usr/bin/env bash
# Lock-out by slow routes (bench/route_lockout.py) against one service whose configured cloud
# accepts connections and never answers, so that client-info posts hold their workers. Prints
# one line per attack; run it with the executable of another build to compare.
#
#   bench/routes.sh [path/to/KorvaneBridge]      (ROUTE_SECONDS: seconds per attack, default 10)
#
# Needs python3, curl and taskset; SERVER_CPUS pins the service, CLIENT_CPUS the callers.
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
python3 -c '
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(4096)
held = []
while True:
    held.append(server.accept()[0])
' "$cloud_port" &
started_pids+=($!)
start_bridge "$exe" "$SERVER_CPUS" "$bridge_port" "$cloud_port"
taskset -c "$CLIENT_CPUS" python3 "$bench_dir/route_lockout.py" --port "$bridge_port" \
  --pid "$BRIDGE_PID" --seconds "${ROUTE_SECONDS:-10}"
echo "bridge.log: $(stat -c %s "$BRIDGE_LOG") bytes"
