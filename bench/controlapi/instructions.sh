#!/usr/bin/env bash
# Instructions per request of the control API's key routes on the test host, counted by
# callgrind (user space only): the steadier measure beside run.sh's rates on a shared machine.
# Rows: the liveness route /hello, a key read (GET /orv/keys/<key>) and a key creation
# (POST /orv/keys/create, one new key in Redis per request), each over CG_SECONDS (default 5)
# of wrk on CG_CONNECTIONS (default 4) keep-alive connections. Redis runs outside callgrind:
# its work is not counted, nor is the kernel's.
#
#   bash bench/controlapi/instructions.sh [seconds]
#
# ORV_GATEWAY_HOST names the host binary (default build/.../orv-gateway-host); SERVER_CPUS
# (default 6) and CLIENT_CPUS (default 7) pin the host and wrk; CG_KEEP=<dir> keeps the
# profiles (one file a row) for callgrind_annotate.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
export CG_SECONDS=${1:-${CG_SECONDS:-5}}
server_cpus=${SERVER_CPUS:-6}
export CLIENT_CPUS=${CLIENT_CPUS:-7}
command -v wrk >/dev/null || { echo "wrk is needed" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }
host_bin=$(realpath "${ORV_GATEWAY_HOST:-build/tests/support/gateway_host/orv-gateway-host}")

callgrind_scratch
mkdir -p "$dir/apps"
cat >"$dir/apps/api.json" <<JSON
{"api_id": "bench", "org_id": "o1", "name": "bench", "proxy": {"listen_path": "/api/"}}
JSON
cat >"$dir/gateway.conf" <<JSON
{"listen_address": "127.0.0.1", "listen_port": 0, "secret": "bench", "node_secret": "bench-node",
 "app_path": "$dir/apps", "template_path": "$dir/templates",
 "storage": {"host": "127.0.0.1", "port": $redis_port}}
JSON
ORV_LOGLEVEL=error callgrind_start "$dir" "$server_cpus" "$host_bin" --conf "$dir/gateway.conf"
for _ in $(seq 600); do grep -q '^temp dir ' "$dir/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '$1=="control" {print $3}' "$dir/server.out")
[[ -n $port ]] || { cat "$dir/callgrind.log" >&2; exit 1; }
base="http://127.0.0.1:$port"

body='{"org_id":"o1","rate":100,"per":1,"access_rights":{"bench":{"api_id":"bench"}}}'
key=$(curl -fs -H "X-Orv-Authorization: bench" -d "$body" "$base/orv/keys/create" |
  sed -n 's/.*"key":"\([^"]*\)".*/\1/p')
[[ -n $key ]] || { echo "no key created" >&2; cat "$dir/callgrind.log" >&2; exit 1; }
cat >"$dir/create.lua" <<LUA
wrk.method = "POST"
wrk.headers["X-Orv-Authorization"] = "bench"
wrk.body = '$body'
LUA

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); ${CG_SECONDS}s of wrk per route under callgrind"
printf "%-40s %14s %10s\n" route "instr/request" requests
callgrind_route "GET /hello" /hello
callgrind_route "GET /orv/keys/<key>" "/orv/keys/$key" -H "X-Orv-Authorization: bench"
callgrind_route "POST /orv/keys/create" /orv/keys/create -s "$dir/create.lua"
