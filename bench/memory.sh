#!/usr/bin/env bash
# Resident size of the service idle, and with 1,000 follower sessions whose queues are full
# (200 items each, every item a signal of its own), beside what the stores' bounds predict.
#
#   bench/memory.sh [path/to/KorvaneBridge]
#
# Needs wrk (it sends the signals), nginx (the fake cloud), curl, and build/bench/footprint_bench.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

need wrk wrk
need nginx nginx-light
need taskset util-linux
need curl curl

exe=$(find_bridge "${1:-}")
footprint=$(dirname "$exe")/../bench/footprint_bench
[ -x "$footprint" ] || die "no footprint_bench beside the build's bin folder; build the benchmarks"
FOLLOWERS=1000
DEPTH=200
core_sets

make_work_dir
cloud_port=$(free_port)
bridge_port=$(free_port)
base="http://127.0.0.1:$bridge_port"
start_nginx cloud "$AUX_CPUS" "$cloud_port" '{}'
start_bridge "$exe" "$SERVER_CPUS" "$bridge_port" "$cloud_port"
sleep 1
idle=$(rss_kib "$BRIDGE_PID")

# One follower for each of 1,000 keys, then 200 signals (and a few more) for each key, so that
# no two queues share an item: the bound's worst case.
body='{"userID":"MEM0","accountNumber":"M","cloudUrl":"http://127.0.0.1:'$cloud_port'/","orderData":{"sendorder":[{"symbol":"EURUSD","type":0,"lots":0.1,"price":1.0845,"sl":1.08,"tp":1.09,"ticket":123456,"magic":0,"comment":"bench"}]},"SendTime":"2026.12.20 10:00:00"}'
cat >"$work_dir/fill.lua" <<'EOF'
-- Each thread sends `rounds` requests for every one of `keys` keys, then stops.
local kind = os.getenv("FILL_KIND")
local keys = tonumber(os.getenv("FILL_KEYS"))
local rounds = tonumber(os.getenv("FILL_ROUNDS"))
local body = os.getenv("FILL_BODY")
local sent, answered = 0, 0
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
function request()
  local key = "MEM" .. (sent % keys)
  sent = sent + 1
  if kind == "register" then
    return wrk.format(nil, "/v1/register",
      nil, '{"mode":"follower","userKey":"' .. key .. '","account":"F"}')
  end
  return wrk.format(nil, "/v1/master/signal", nil, (body:gsub('"MEM0"', '"' .. key .. '"')))
end
function response()
  answered = answered + 1
  if answered >= keys * rounds then wrk.thread:stop() end
end
EOF
# fill KIND THREADS CONNECTIONS ROUNDS SECONDS: one wrk run; its threads stop sending once done,
# and wrk itself ends after SECONDS.
fill() {
  FILL_KIND=$1 FILL_KEYS=$FOLLOWERS FILL_ROUNDS=$4 FILL_BODY=$body \
    taskset -c "$CLIENT_CPUS" wrk -t "$2" -c "$3" -d "$5s" --timeout 5s -s "$work_dir/fill.lua" "$base/" \
    >>"$work_dir/fill-$1.txt"
}
full_queues() {
  # (a since beyond every event leaves only the queues in the answer)
  curl -sf "$base/v1/diagnostics?since=999999999999" | grep -o '"queue_depth":[0-9]*' | cut -d: -f2 |
    grep -c "^$DEPTH\$" || true
}
fill register 1 1 1 3
# Rounds of signals, a few seconds each, until every queue is full (at most 40 rounds). Each round
# sends 4 x 10 signals a key; surplus signals only push the oldest items out.
for ((round = 0; round < 40; round++)); do
  full=$(full_queues)
  ((full >= FOLLOWERS)) && break
  fill signal 4 8 10 3
done
full=$(full_queues)
sessions=$(curl -sf "$base/health" | grep -o '"followers":[0-9]*' | cut -d: -f2)
sleep 1
loaded=$(rss_kib "$BRIDGE_PID")

read -r session queue item event <<<"$("$footprint" "$body" | awk '{print $2}' | tr '\n' ' ')"
# A queued item also takes one slot of its queue (a shared pointer, 16 bytes).
predicted_growth=$(((FOLLOWERS * (session + queue + DEPTH * (item + 16))) / 1024))
events_bound=$((200 * event / 1024))

echo "machine: $(nproc) cores; service on cores $SERVER_CPUS"
echo "heap bytes measured on the stores: session $session, queue $queue, queued item $item (+16 slot), event $event"
printf '%-48s %10s\n' "" "MiB"
printf '%-48s %10.1f\n' "idle resident size" "$(awk -v k="$idle" 'BEGIN{print k/1024}')"
printf '%-48s %10.1f\n' "$sessions followers, $full queues at $DEPTH items" "$(awk -v k="$loaded" 'BEGIN{print k/1024}')"
printf '%-48s %10.1f\n' "growth measured" "$(awk -v a="$loaded" -v b="$idle" 'BEGIN{print (a-b)/1024}')"
printf '%-48s %10.1f\n' "growth the bounds predict ($FOLLOWERS x (session + queue + $DEPTH items))" \
  "$(awk -v k="$predicted_growth" 'BEGIN{print k/1024}')"
printf '%-48s %10.1f\n' "event ring at its bound (200 events)" "$(awk -v k="$events_bound" 'BEGIN{print k/1024}')"
