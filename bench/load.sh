#!/usr/bin/env bash
# Load benchmark of the service's hot endpoints beside the loopback ceiling: nginx answering a
# fixed 3-byte JSON body, on the same pinned cores, measured by wrk with the same keep-alive
# connections in the same run.
#
#   bench/load.sh [path/to/KorvaneBridge]
#
# Settings (environment): DURATION seconds per measurement (10), CONNECTIONS (32), POLL_DELAY_MS
# pause of each draining poller connection (10), SERVER_CPUS / CLIENT_CPUS / AUX_CPUS core lists.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

need wrk wrk
need nginx nginx-light
need taskset util-linux
need curl curl

exe=$(find_bridge "${1:-}")
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-32}
POLL_DELAY_MS=${POLL_DELAY_MS:-10}
core_sets
client_threads=$(cpu_count "$CLIENT_CPUS")

make_work_dir
nginx_port=$(free_port)
cloud_port=$(free_port)
bridge_port=$(free_port)
base="http://127.0.0.1:$bridge_port"

echo "machine: $(nproc) cores; servers on cores $SERVER_CPUS, wrk on $CLIENT_CPUS ($client_threads threads)," \
  "pollers and fake cloud on $AUX_CPUS; $CONNECTIONS connections, ${DURATION}s each"

# The ceiling: nginx on the servers' cores. The fake cloud: another nginx on the helpers' cores,
# answering at once and lifting the follower quota through the heartbeat.
start_nginx ceiling "$SERVER_CPUS" "$nginx_port" '[]\n'
start_nginx cloud "$AUX_CPUS" "$cloud_port" '{}' '{"allowed":true,"max_followers":-1,"denied_accounts":[]}'
start_bridge "$exe" "$SERVER_CPUS" "$bridge_port" "$cloud_port"

cat >"$work_dir/post.lua" <<'EOF'
wrk.method = "POST"
wrk.body = os.getenv("BENCH_BODY")
wrk.headers["Content-Type"] = "application/json"
EOF
# Each request of a poller asks for the next follower's queue, then waits POLL_DELAY_MS.
cat >"$work_dir/poll.lua" <<'EOF'
local prefix = os.getenv("BENCH_POLL_PREFIX")
local count = tonumber(os.getenv("BENCH_POLL_COUNT"))
local pause = tonumber(os.getenv("BENCH_POLL_DELAY_MS"))
local n = 0
function request()
  n = n + 1
  return wrk.format("GET", prefix .. (n % count))
end
function delay()
  return pause
end
EOF

# Microseconds from a wrk figure such as 512.00us, 1.20ms or 2.00s.
to_us() {
  awk -v v="$1" 'BEGIN {
    if (v ~ /us$/) { sub(/us$/, "", v); printf "%.0f", v }
    else if (v ~ /ms$/) { sub(/ms$/, "", v); printf "%.0f", v * 1000 }
    else if (v ~ /s$/) { sub(/s$/, "", v); printf "%.0f", v * 1000000 }
    else printf "?" }'
}

results=()
nginx_rps=""

# measure LABEL URL [wrk options...]: one wrk run; appends "label|rps|p50|p99|errors".
measure() {
  local label=$1 url=$2
  shift 2
  local out="$work_dir/wrk-$(echo "$label" | tr -c 'a-z0-9' '_').txt"
  local conns=${MEASURE_CONNECTIONS:-$CONNECTIONS} threads=$client_threads
  ((threads > conns)) && threads=$conns
  local cmd=(taskset -c "$CLIENT_CPUS" wrk -t "$threads" -c "$conns" -d "${DURATION}s"
    --timeout 2s --latency "$@" "$url")
  echo "+ ${cmd[*]}" >&2
  "${cmd[@]}" >"$out"
  local rps p50 p99 errors
  rps=$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' "$out")
  p50=$(to_us "$(awk '$1 == "50%" {print $2}' "$out")")
  p99=$(to_us "$(awk '$1 == "99%" {print $2}' "$out")")
  errors=$(awk '/Non-2xx|Socket errors/ {sub(/^ +/, ""); printf "%s; ", $0}' "$out")
  results+=("$label|$rps|$p50|$p99|$errors")
  [ -z "$nginx_rps" ] && nginx_rps=$rps
  return 0
}

post() { curl -sf -o /dev/null -H 'Content-Type: application/json' --data-binary "$2" "$base$1"; }

# The quota lifted by the heartbeat answer, so that 100 followers of one key may register.
for ((i = 0; i < 100; i++)); do
  curl -sf "$base/health" | grep -q '"max_followers":-1' && break
  sleep 0.1
done
quota_lifted=1
curl -sf "$base/health" | grep -q '"max_followers":-1' || quota_lifted=0

# signal_scenario FOLLOWERS: a master and FOLLOWERS followers of the key SIG<FOLLOWERS>, the
# followers' queues drained by one poller connection per follower while wrk posts signals.
signal_scenario() {
  local followers=$1 key="SIG$1" i
  post /v1/register "{\"mode\":\"master\",\"userKey\":\"$key\",\"account\":\"M$followers\"}"
  for ((i = 0; i < followers; i++)); do
    post /v1/register "{\"mode\":\"follower\",\"userKey\":\"$key\",\"account\":\"F$i\"}"
  done
  BENCH_POLL_PREFIX="/v1/follower/orders?userKey=$key&account=F" BENCH_POLL_COUNT=$followers \
    BENCH_POLL_DELAY_MS=$POLL_DELAY_MS taskset -c "$AUX_CPUS" \
    wrk -t 1 -c "$followers" -d "$((2 * DURATION + 2))s" --timeout 2s -s "$work_dir/poll.lua" \
    "$base/" >"$work_dir/pollers-$followers.txt" &
  local pollers=$!
  started_pids+=("$pollers")
  # The deepest queue seen while the signals flow shows whether the pollers kept up.
  (
    deepest=0
    for ((s = 0; s < DURATION; s++)); do
      sleep 1
      d=$(curl -sf "$base/v1/diagnostics?since=999999999999" |
        grep -o "\"userKey\":\"$key\",\"account\":\"F[0-9]*\",\"queue_depth\":[0-9]*" |
        sed 's/.*://' | sort -n | tail -1)
      [ -n "$d" ] && ((d > deepest)) && deepest=$d
    done
    echo "$deepest" >"$work_dir/deepest-$followers.txt"
  ) &
  local sampler=$!
  local body="{\"userID\":\"$key\",\"accountNumber\":\"M$followers\",\"orderData\":{\"sendorder\":[{\"symbol\":\"EURUSD\",\"type\":0,\"lots\":0.1,\"price\":1.0845,\"sl\":1.08,\"tp\":1.09,\"ticket\":123456,\"magic\":0,\"comment\":\"bench\"}]},\"SendTime\":\"2026.12.20 10:00:00\"}"
  BENCH_BODY=$body measure "master signal, $followers followers" "$base/v1/master/signal" \
    -s "$work_dir/post.lua"
  # One connection: no request waits behind another, so the latency is the service time.
  BENCH_BODY=$body MEASURE_CONNECTIONS=1 measure "  the same, 1 connection" \
    "$base/v1/master/signal" -s "$work_dir/post.lua"
  wait "$sampler" || true
  results[-2]+="deepest queue $(cat "$work_dir/deepest-$followers.txt")/200; "
  wait "$pollers" || true
}

measure "nginx, fixed 3-byte body" "http://127.0.0.1:$nginx_port/"
measure "follower poll, empty queue" "$base/v1/follower/orders?userKey=BENCH&account=EMPTY"
if ((quota_lifted)); then
  signal_scenario 10
  signal_scenario 100
else
  echo "the heartbeat did not lift the follower quota of 5: master signal runs skipped" >&2
fi
measure "/health" "$base/health"

rss=$(rss_kib "$BRIDGE_PID")
echo
printf '%-36s %10s %9s %9s %9s  %s\n' "endpoint" "req/s" "p50 us" "p99 us" "vs nginx" "notes"
for row in "${results[@]}"; do
  IFS='|' read -r label rps p50 p99 notes <<<"$row"
  # The one-connection rows measure service time, not throughput: no ratio for them.
  ratio=$(awk -v a="$rps" -v b="$nginx_rps" -v one="${label:0:2}" \
    'BEGIN { if (one == "  ") print ""; else if (b > 0) printf "%.2f", a / b; else print "?" }')
  printf '%-36s %10s %9s %9s %9s  %s\n' "$label" "$rps" "$p50" "$p99" "$ratio" "$notes"
done
echo
echo "KorvaneBridge resident size after the run: $((rss / 1024)) MiB; log $(wc -l <"$BRIDGE_LOG") lines"
