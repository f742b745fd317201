#!/usr/bin/env bash
# Round trips of the EA stand-in under Wine (tests/wine/ea_client.exe, WinINet) against the
# service and against nginx answering at once, with the same client in the same run: what an EA's
# WebRequest costs under Wine, and how much of it is the service's.
#
#   bench/wine.sh [path/to/KorvaneBridge]
#
# Settings (environment): COUNT requests per measurement (2000), ROUNDS of service-then-nginx
# (2), SERVER_CPUS / CLIENT_CPUS / AUX_CPUS core lists. Needs the client built (scripts/build,
# with g++-mingw-w64-x86-64-posix installed) and wine.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

need wine wine
need wineboot wine
need wineserver wine
need nginx nginx-light
need taskset util-linux
need curl curl

exe=$(find_bridge "${1:-}")
client=${KORVANE_BUILD_DIR:-$bench_root/build}/tests/wine/ea_client.exe
[ -f "$client" ] || die "no $client; install g++-mingw-w64-x86-64-posix and build (scripts/build)"
COUNT=${COUNT:-2000}
ROUNDS=${ROUNDS:-2}
core_sets

make_work_dir
export WINEPREFIX="$work_dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$work_dir/home"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k 2>/dev/null || true; cleanup' EXIT

nginx_port=$(free_port)
cloud_port=$(free_port)
bridge_port=$(free_port)
start_nginx ceiling "$SERVER_CPUS" "$nginx_port" '[]\n'
start_nginx cloud "$AUX_CPUS" "$cloud_port" '{}' '{"allowed":true,"max_followers":-1,"denied_accounts":[]}'
start_bridge "$exe" "$SERVER_CPUS" "$bridge_port" "$cloud_port"

start=$(date +%s.%N)
taskset -c "$CLIENT_CPUS" wineboot -i >"$work_dir/wineboot.txt" 2>&1 || die "wineboot -i failed: $(cat "$work_dir/wineboot.txt")"
prefix_seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')

echo "machine: $(nproc) cores; servers on cores $SERVER_CPUS, the Wine client on $CLIENT_CPUS;" \
  "$COUNT requests per row, one kept-alive WinINet connection; $(wine --version);" \
  "prefix made in ${prefix_seconds}s"

# run_client NAME PORT: one client run; prints its "bench poll" and "bench signal" figures.
run_client() {
  local name=$1 port=$2 out="$WINEPREFIX/drive_c/$1.txt"
  taskset -c "$CLIENT_CPUS" wine "$client" "C:\\$name.txt" "$port" 0 bench "$COUNT" BENCH \
    >"$work_dir/$name.log" 2>&1 || die "client against $name failed: $(cat "$work_dir/$name.log" "$out" 2>/dev/null)"
  awk -v name="$name" '
    /^bench (poll|signal)\t/ { label = $2; getline; printf "%-8s %-7s %s\n", name, label, $0 }' "$out"
}

printf '%-8s %-7s %s\n' "server" "request" "microseconds per round trip"
for ((round = 1; round <= ROUNDS; round++)); do
  run_client "service" "$bridge_port"
  run_client "nginx" "$nginx_port"
done
