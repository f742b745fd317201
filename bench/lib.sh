# Shared pieces of the benchmark scripts: tool checks, free ports, core sets, the service and
# nginx started in a temporary folder. Sourced, not run. Every server listens on 127.0.0.1 only.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# need TOOL PACKAGE: stops with the Debian package to install when TOOL is missing.
need() {
  command -v "$1" >/dev/null 2>&1 || die "'$1' not found; install it with: apt-get install -y $2"
}

# A loopback port that nothing listens on now.
free_port() {
  if command -v python3 >/dev/null 2>&1; then
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
    return
  fi
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    ss -Hltn "sport = :$port" | grep -q . || { echo "$port"; return; }
  done
}

# Core sets: the servers on the first K cores, the load generator on the next K, helpers (pollers,
# the fake cloud) on the K after that; on small machines the sets wrap around and share cores.
core_sets() {
  local n k
  n=$(nproc)
  k=$((n / 3))
  ((k > 4)) && k=4
  ((k < 1)) && k=1
  cpu_range() {
    local first=$(($1 % n)) last=$((($1 + k - 1) % n))
    ((last < first)) && last=$((n - 1))
    if ((first == last)); then echo "$first"; else echo "$first-$last"; fi
  }
  SERVER_CPUS=${SERVER_CPUS:-$(cpu_range 0)}
  CLIENT_CPUS=${CLIENT_CPUS:-$(cpu_range "$k")}
  AUX_CPUS=${AUX_CPUS:-$(cpu_range $((2 * k)))}
  SERVER_CORES=$k
}

# Counts the cores of a taskset list such as 0-3 or 4.
cpu_count() {
  local list=$1 total=0 part
  IFS=, read -ra parts <<<"$list"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then total=$((total + ${part#*-} - ${part%-*} + 1)); else total=$((total + 1)); fi
  done
  echo "$total"
}

work_dir=""
started_pids=()

cleanup() {
  local pid
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "$work_dir" ] && [ -z "${KEEP_WORK_DIR:-}" ] && rm -rf "$work_dir"
  return 0
}

make_work_dir() {
  work_dir=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench.XXXXXX")
  trap cleanup EXIT
  trap 'exit 130' INT TERM
}

# start_nginx NAME CPUS PORT BODY [HEARTBEAT_BODY]: an nginx as the current user that answers
# every request at once with BODY (and the heartbeat path with HEARTBEAT_BODY when given). With
# NGINX_ACCESS_LOG=1 it writes nginx's default access line for each request to access.log in its
# folder, as the service writes one to bridge.log; otherwise it logs no requests.
start_nginx() {
  local name=$1 cpus=$2 port=$3 body=$4 heartbeat=${5:-}
  local dir="$work_dir/$name"
  local access_log="access_log off;"
  [ "${NGINX_ACCESS_LOG:-0}" = 1 ] && access_log="access_log $dir/access.log;"
  mkdir -p "$dir/temp"
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  local heartbeat_block=""
  if [ -n "$heartbeat" ]; then
    heartbeat_block="location = /api/bridge/heartbeat { default_type application/json; return 200 '$heartbeat'; }"
  fi
  cat >"$dir/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes $(cpu_count "$cpus");
pid $dir/nginx.pid;
error_log $dir/error.log warn;
worker_rlimit_nofile 24000;
events { worker_connections 20000; }
http {
  $access_log
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  keepalive_requests 10000000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$port reuseport;
    $heartbeat_block
    location / { default_type application/json; return 200 '$body'; }
  }
}
EOF
  taskset -c "$cpus" nginx -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf" &
  started_pids+=($!)
  wait_http "http://127.0.0.1:$port/" || die "nginx $name did not start: $(cat "$dir/error.log")"
}

# wait_http URL: up to 10 s for URL to answer 200.
wait_http() {
  local i
  for ((i = 0; i < 100; i++)); do
    curl -sf -o /dev/null --max-time 1 "$1" && return 0
    sleep 0.1
  done
  return 1
}

# start_bridge EXE CPUS PORT CLOUD_PORT [NAME]: the service copied into the work folder (its
# subfolder NAME, "bridge" unless given), its folders there too, its configuration on free ports
# (the MT4 listener on BRIDGE_MT4_PORT when set, else none); sets BRIDGE_PID and BRIDGE_LOG.
start_bridge() {
  local exe=$1 cpus=$2 port=$3 cloud_port=$4
  local dir="$work_dir/${5:-bridge}"
  mkdir -p "$dir/bin" "$dir/local/Korvane/Bridge" "$dir/roaming" "$dir/home"
  cp "$exe" "$dir/bin/KorvaneBridge"
  printf '{"port": %s, "mt4_port": %s, "cloud_url": "http://127.0.0.1:%s/", "user_key": "BENCH"}' \
    "$port" "${BRIDGE_MT4_PORT:-0}" "$cloud_port" >"$dir/local/Korvane/Bridge/bridge_config.json"
  (
    cd "$dir/bin"
    export LOCALAPPDATA="$dir/local" APPDATA="$dir/roaming" HOME="$dir/home"
    export XDG_DATA_HOME="$dir/home/.local/share" XDG_CONFIG_HOME="$dir/home/.config"
    exec taskset -c "$cpus" ./KorvaneBridge >"$dir/output.txt" 2>&1
  ) &
  BRIDGE_PID=$!
  started_pids+=("$BRIDGE_PID")
  BRIDGE_LOG="$dir/bin/bridge.log"
  wait_http "http://127.0.0.1:$port/health" || die "KorvaneBridge did not start: $(cat "$dir/output.txt" "$BRIDGE_LOG" 2>/dev/null)"
}

# Resident size of a process in KiB.
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# find_bridge [EXE]: the given executable or the one of the default build folder.
find_bridge() {
  local exe=${1:-${KORVANE_BUILD_DIR:-$bench_root/build}/bin/KorvaneBridge}
  [ -x "$exe" ] || die "no KorvaneBridge at $exe; build first (scripts/build) or pass its path"
  echo "$exe"
}
