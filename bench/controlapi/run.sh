#!/usr/bin/env bash
# The gateway control API on the test host, against the same host's liveness route in the same
# run (wrk, keep-alive, plain HTTP): a key read (GET /orv/keys/<key>) and a key creation
# (POST /orv/keys/create, one new key in Redis per request). Aim: the key read at most 2x the
# cost of the liveness route.
#
#   bash bench/controlapi/run.sh [seconds] [connections] [rounds]
#
# SERVER_CPUS (default 0-1) run the host, CLIENT_CPUS (default 2-3) run wrk. ORV_GATEWAY_HOST
# names a binary to measure instead of building it in build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
connections=${2:-64}
rounds=${3:-3}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}

source bench/common.sh
command -v wrk >/dev/null || { echo "wrk is needed" >&2; exit 1; }
if [[ -z ${ORV_GATEWAY_HOST:-} ]]; then
  export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
    cmake --build build --target orv-gateway-host >/dev/null
fi
host_bin=$(realpath "${ORV_GATEWAY_HOST:-build/tests/support/gateway_host/orv-gateway-host}")

scratch_with_redis
mkdir -p "$dir/apps"
cat >"$dir/apps/api.json" <<JSON
{"api_id": "bench", "org_id": "o1", "name": "bench", "proxy": {"listen_path": "/api/"}}
JSON
cat >"$dir/gateway.conf" <<JSON
{"listen_address": "127.0.0.1", "listen_port": 0, "secret": "bench", "node_secret": "bench-node",
 "app_path": "$dir/apps", "template_path": "$dir/templates",
 "storage": {"host": "127.0.0.1", "port": $redis_port}}
JSON
ORV_LOGLEVEL=error taskset -c "$server_cpus" "$host_bin" --conf "$dir/gateway.conf" \
  >"$dir/host.out" 2>"$dir/host.log" &
server=$!
for _ in $(seq 200); do grep -q '^temp dir ' "$dir/host.out" 2>/dev/null && break; sleep 0.05; done
port=$(awk '$1=="control" {print $3}' "$dir/host.out")
[[ -n $port ]] || { cat "$dir/host.log" >&2; exit 1; }
base="http://127.0.0.1:$port"

body='{"org_id":"o1","rate":100,"per":1,"access_rights":{"bench":{"api_id":"bench"}}}'
key=$(curl -fs -H "X-Orv-Authorization: bench" -d "$body" "$base/orv/keys/create" |
  sed -n 's/.*"key":"\([^"]*\)".*/\1/p')
[[ -n $key ]] || { echo "no key created" >&2; cat "$dir/host.log" >&2; exit 1; }

cat >"$dir/auth.lua" <<LUA
wrk.headers["X-Orv-Authorization"] = "bench"
LUA
cat >"$dir/create.lua" <<LUA
wrk.method = "POST"
wrk.headers["X-Orv-Authorization"] = "bench"
wrk.body = '$body'
LUA

rate() {
  taskset -c "$client_cpus" wrk -t 2 -c "$connections" -d "${seconds}s" ${2:+-s "$2"} "$1" |
    awk '/^Requests\/sec:/ {print $2}'
}
live=(); read=(); create=()
for _ in $(seq "$rounds"); do
  live+=("$(rate "$base/hello")")
  read+=("$(rate "$base/orv/keys/$key" "$dir/auth.lua")")
  create+=("$(rate "$base/orv/keys/create" "$dir/create.lua")")
done
lv=$(printf "%s\n" "${live[@]}" | median)
rd=$(printf "%s\n" "${read[@]}" | median)
cr=$(printf "%s\n" "${create[@]}" | median)
cost() { awk -v a="$1" -v b="$2" 'BEGIN {print (a > 0 ? b / a : 0)}'; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); medians of $rounds runs of ${seconds}s"
echo "keys created during the run: $(redis-cli -p "$redis_port" dbsize)"
printf "%-24s %12s %16s\n" route "req/s" "cost vs /hello"
printf "%-24s %12.0f %16.2f\n" "GET /hello" "$lv" 1
printf "%-24s %12.0f %16.2f\n" "GET /orv/keys/<key>" "$rd" "$(cost "$rd" "$lv")"
printf "%-24s %12.0f %16.2f\n" "POST /orv/keys/create" "$cr" "$(cost "$cr" "$lv")"
