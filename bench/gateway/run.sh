#!/usr/bin/env bash
# The gateway core: first the test host's liveness route and an API whose chain is empty (its
# final step answers on the I/O thread) against nginx answering `return 200` with the same
# bodies on the same CPUs (wrk, keep-alive, plain HTTP), then the per-request figures of
# core_bench (empty chain, three-step chain, API lookup, the whole front handler).
#
#   bash bench/gateway/run.sh [seconds] [connections] [rounds]
#
# SERVER_CPUS (default 0-1) are shared by both servers, CLIENT_CPUS (default 2-3) run wrk.
# ORV_GATEWAY_HOST and ORV_GATEWAY_BENCH name binaries to measure instead of building them in
# build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
connections=${2:-64}
rounds=${3:-3}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}

source bench/common.sh
need_wrk_nginx
if [[ -z ${ORV_GATEWAY_HOST:-} || -z ${ORV_GATEWAY_BENCH:-} ]]; then
  export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=ON >/dev/null
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
    cmake --build build --target orv-gateway-host orv_bench_gateway >/dev/null
fi
host_bin=$(realpath "${ORV_GATEWAY_HOST:-build/tests/support/gateway_host/orv-gateway-host}")
bench_bin=$(realpath "${ORV_GATEWAY_BENCH:-build/bench/gateway/orv_bench_gateway}")

scratch_with_redis
mkdir -p "$dir/apps"
cat >"$dir/apps/api.json" <<JSON
{"api_id": "bench", "name": "bench", "proxy": {"listen_path": "/api/"}}
JSON
cat >"$dir/gateway.conf" <<JSON
{"listen_address": "127.0.0.1", "listen_port": 0, "secret": "bench",
 "app_path": "$dir/apps", "template_path": "$dir/templates",
 "storage": {"host": "127.0.0.1", "port": $redis_port}}
JSON
taskset -c "$server_cpus" "$host_bin" --conf "$dir/gateway.conf" >"$dir/host.out" 2>"$dir/host.log" &
server=$!
for _ in $(seq 200); do grep -q '^listening on ' "$dir/host.out" 2>/dev/null && break; sleep 0.05; done
ours_port=$(awk '$1=="listening" {print $3}' "$dir/host.out")
[[ -n $ours_port ]] || { cat "$dir/host.log" >&2; exit 1; }

body=$(curl -fs "http://127.0.0.1:$ours_port/hello")
api_body=$(curl -fs "http://127.0.0.1:$ours_port/api/")
nginx_port=$(free_port)
start_nginx "$dir" "$server_cpus" "$(cat <<SERVER
  server {
    listen 127.0.0.1:$nginx_port;
    location = /hello { default_type application/json; return 200 '$body'; }
    location = /api/ { default_type application/json; return 200 '$api_body'; }
  }
SERVER
)"
for _ in $(seq 200); do curl -fso /dev/null "http://127.0.0.1:$nginx_port/hello" && break; sleep 0.05; done

rate() {
  taskset -c "$client_cpus" wrk -t 2 -c "$connections" -d "${seconds}s" "$1" |
    awk '/^Requests\/sec:/ {print $2}'
}
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); medians of $rounds runs of ${seconds}s"
printf "%-20s %12s %12s %7s\n" path "nginx req/s" "ours req/s" ratio
for path in /hello /api/; do
  ours=(); theirs=()
  for _ in $(seq "$rounds"); do
    theirs+=("$(rate "http://127.0.0.1:$nginx_port$path")")
    ours+=("$(rate "http://127.0.0.1:$ours_port$path")")
  done
  th=$(printf "%s\n" "${theirs[@]}" | median)
  us=$(printf "%s\n" "${ours[@]}" | median)
  printf "%-20s %12.0f %12.0f %7.2f\n" "$path" "$th" "$us" \
    "$(awk -v a="$us" -v b="$th" 'BEGIN {print (b > 0 ? a / b : 0)}')"
done
kill "$nginx_pid" 2>/dev/null || true
wait "$nginx_pid" 2>/dev/null || true

ORV_LOGLEVEL=error "$bench_bin" --benchmark_min_time=0.2
