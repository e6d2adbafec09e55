#!/usr/bin/env bash
# Throughput of the node API's polling answers (GET /system/apis, GET /system/policies) against
# nginx serving the same bytes on the same CPUs in the same run. Every request carries the
# nonce of its node's previous answer, as a gateway node does, so each answer of ours is a full
# guarded request (nonce checked and replaced in Redis, the kept list or a fresh one read from
# the store). Any refused request fails the run.
#
#   bash bench/nodeapi/run.sh [seconds] [nodes] [rounds]
#
# The polling nodes are orv_bench_poll (one thread and connection per node, bodies counted
# and dropped), or wrk running poll.lua with CLIENT=wrk (wrk's script copies every body into
# Lua, which fails for answers over 100 MB: 10,000 definitions). With 10,000 definitions use
# few nodes and long runs, say `COUNTS=10000 bash bench/nodeapi/run.sh 30 4 3`.
#
# COUNTS lists the numbers of active API definitions to measure (default 1000; the stored
# policies are a tenth of that, at least 10). `nodes` nodes poll at once, one connection each
# (default 16). Each figure is the median of `rounds` runs (default 3); the servers take
# turns so that a change in machine load hits both. Both servers get SERVER_CPUS (default
# 0-1; nginx with one worker per CPU) and wrk gets CLIENT_CPUS (default 2-3). ORV_BIN names a
# server binary (orv_bench_nodeapi) to measure instead of building one.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
nodes=${2:-16}
rounds=${3:-3}
counts=${COUNTS:-1000}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}
client=${CLIENT:-own}
secret=bench-node-secret
threads=2
[[ $client == own ]] || ((nodes % threads == 0)) ||
  { echo "nodes must be a multiple of $threads" >&2; exit 2; }

source bench/common.sh
need_wrk_nginx
bench_server_bin orv_bench_nodeapi
script=$PWD/bench/nodeapi/poll.lua
if [[ -n ${ORV_POLL_BIN:-} ]]; then
  poll_bin=$(realpath "$ORV_POLL_BIN")
else
  cmake --build build --target orv_bench_poll >/dev/null
  poll_bin=$PWD/build/bench/nodeapi/orv_bench_poll
fi

dir=$(mktemp -d)
chmod 755 "$dir"
start_redis "$dir"
server=""
nginx_pid=""
stop() {
  local pid
  for pid in "$@"; do
    [[ -n $pid ]] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
cleanup() {
  stop "$server" "$nginx_pid" "$redis"
  rm -rf "$dir"
}
trap cleanup EXIT

# start_server <count>: our server with `count` active definitions in a fresh store
start_server() {
  local count=$1 policies=$(($1 / 10 < 10 ? 10 : $1 / 10))
  rm -rf "$dir/store"
  port=$(free_port)
  taskset -c "$server_cpus" "$server_bin" "$port" "$redis_port" "$dir/store" "$count" \
    "$policies" "$secret" >"$dir/server.out" 2>"$dir/server.log" &
  server=$!
  for _ in $(seq 6000); do grep -q '^ready' "$dir/server.out" 2>/dev/null && break; sleep 0.05; done
  grep -q '^ready' "$dir/server.out" || { cat "$dir/server.log" >&2; exit 1; }
  base="http://127.0.0.1:$port"
}

# register <n> <file>: registers `n` new nodes through GET /register/node and writes their
# "<node id> <nonce>" lines to `file`
registered=0
register() {
  : >"$2"
  local i answer
  for i in $(seq "$1"); do
    registered=$((registered + 1))
    redis-cli -p "$redis_port" ZADD orv-nodeid-prefixnode-ids 0 "node-$registered" >/dev/null
    answer=$(curl -fs -H "Authorization: $secret" -H "x-orv-hostname: bench-$registered" \
      "$base/register/node")
    sed -n 's/.*"NodeID":"\([^"]*\)".*"Nonce":"\([^"]*\)".*/\1 \2/p' <<<"$answer" >>"$2"
  done
  [[ $(wc -l <"$2") -eq $1 ]] || { echo "registration failed: $answer" >&2; exit 1; }
}

# serve_with_nginx: nginx answering both paths with the bytes of our answers in $dir/root and
# the headers ours sends
serve_with_nginx() {
  nginx_port=$(free_port)
  start_nginx "$dir" "$server_cpus" "  sendfile on;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $dir/root;
    default_type application/json;
    etag off;
    add_header Last-Modified \"\";
    add_header X-Frame-Options DENY always;
    add_header Strict-Transport-Security \"max-age=63072000; includeSubDomains\" always;
    add_header X-Content-Type-Options nosniff always;
    add_header Access-Control-Allow-Credentials true always;
    add_header Cache-Control \"no-store, no-cache, private\" always;
    location = /system/apis { try_files /apis.json =404; }
    location = /system/policies { try_files /policies.json =404; }
  }"
  for _ in $(seq 200); do
    curl -fso /dev/null "http://127.0.0.1:$nginx_port/system/apis" && return
    sleep 0.05
  done
  echo "nginx did not answer" >&2
  exit 1
}

tick_us=$((1000000 / $(getconf CLK_TCK)))
# measure <pids> <url> <path> <nodes file> <nonces checked>: requests per second of one run
# and the servers' CPU time per request in microseconds; fails the run on any failed request,
# and on any refused or nonce-less one when the server checks nonces
measure() {
  local pids=$1 url=$2 path=$3 file=$4 checked=$5 before after out
  # shellcheck disable=SC2086
  before=$(cpu_ticks $pids)
  if [[ $client == own ]]; then
    out=$(taskset -c "$client_cpus" "$poll_bin" "${url##*:}" "$path" "$secret" "$file" "$nodes" \
      "$seconds")
  else
    out=$(taskset -c "$client_cpus" wrk -t "$threads" -c "$nodes" -d "${seconds}s" --timeout 60s \
      -s "$script" "$url$path" -- "$path" "$secret" "$file" $((nodes / threads)))
  fi
  # shellcheck disable=SC2086
  after=$(cpu_ticks $pids)
  if grep -q "Non-2xx\|Socket errors\| failed [1-9]" <<<"$out" ||
    { [[ $checked == yes ]] && ! grep -q " 0 refused, 0 sent\| refused 0 " <<<"$out"; }; then
    echo "$out" >&2
    echo "refused or failed requests against $url$path" >&2
    exit 1
  fi
  awk -v ticks=$((after - before)) -v tick_us="$tick_us" '
    / requests in / {n = $1} /^Requests\/sec:/ {r = $2}
    /^requests / {n = $2; r = $2 / $10}
    END {printf "%s %.0f\n", r, (n > 0 ? ticks * tick_us / n : 0)}' <<<"$out"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); medians of $rounds runs of ${seconds}s, $nodes nodes" \
  "($client client)"
printf "%-34s %9s %11s %11s %7s %10s %10s\n" answer bytes "nginx req/s" "ours req/s" ratio \
  "nginx µs" "ours µs"
for count in $counts; do
  start_server "$count"
  mkdir -p "$dir/root"
  # The bytes nginx serves: one answer of ours for each path (later answers differ only in
  # their nonce, which has the same length).
  register 1 "$dir/probe"
  read -r id nonce <"$dir/probe"
  for path in /system/apis /system/policies; do
    file=$dir/root/$(basename "$path").json
    curl -fs -D "$dir/headers" -o "$file" -H "Authorization: $secret" -H "x-orv-nodeid: $id" \
      -H "x-orv-nonce: $nonce" "$base$path"
    nonce=$(sed -n 's/.*"Nonce":"\([^"]*\)"}$/\1/p' "$file" | tail -c 256)
    [[ -n $nonce ]] || { echo "no nonce in the answer of $path" >&2; exit 1; }
  done
  serve_with_nginx
  for path in /system/apis /system/policies; do
    cmp -s <(curl -fs "http://127.0.0.1:$nginx_port$path") "$dir/root/$(basename "$path").json" ||
      { echo "nginx answers $path with other bytes" >&2; exit 1; }
  done
  nginx_pids="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
  for path in /system/apis /system/policies; do
    th_rate=(); th_cpu=(); us_rate=(); us_cpu=()
    register "$nodes" "$dir/nginx-nodes"  # nginx ignores them; the script needs some
    for _ in $(seq "$rounds"); do
      m=$(measure "$nginx_pids" "http://127.0.0.1:$nginx_port" "$path" "$dir/nginx-nodes" no)
      th_rate+=("${m% *}"); th_cpu+=("${m#* }")
      register "$nodes" "$dir/nodes"
      m=$(measure "$server" "$base" "$path" "$dir/nodes" yes)
      us_rate+=("${m% *}"); us_cpu+=("${m#* }")
    done
    th=$(printf "%s\n" "${th_rate[@]}" | median)
    us=$(printf "%s\n" "${us_rate[@]}" | median)
    printf "%-34s %9d %11.0f %11.0f %7.2f %10s %10s\n" "GET $path ($count APIs)" \
      "$(stat -c %s "$dir/root/$(basename "$path").json")" "$th" "$us" \
      "$(awk -v a="$us" -v b="$th" 'BEGIN {print (b > 0 ? a / b : 0)}')" \
      "$(printf "%s\n" "${th_cpu[@]}" | median)" "$(printf "%s\n" "${us_cpu[@]}" | median)"
  done
  stop "$server" "$nginx_pid"
  server=""
  nginx_pid=""
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "(µs: server CPU time per request; the machine may be shared: see the load line)"
