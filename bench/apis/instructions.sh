#!/usr/bin/env bash
# Instructions per request of the API-definition endpoints, counted by callgrind: the steadier
# measure beside run.sh's rates when the machine is shared. The server of run.sh with `count`
# definitions in one organisation answers /hello, GET /api/apis/<id> and GET /api/apis/?p=1
# (with an access key) over plain HTTP with keep-alive; user space only.
#
#   bash bench/apis/instructions.sh [seconds] [count]
#
# ORV_BIN names a server binary to measure instead of building orv_bench_apis; CG_KEEP names a
# directory to keep each route's callgrind profile in (for callgrind_annotate). SERVER_CPUS
# (default 0-1) and CLIENT_CPUS (default 2-3) as in run.sh. Needs valgrind and wrk.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
export CG_SECONDS=${1:-10}
count=${2:-1000}
server_cpus=${SERVER_CPUS:-0-1}
bench_server_bin orv_bench_apis

callgrind_scratch

port=$(free_port)
callgrind_start "$dir" "$server_cpus" "$server_bin" "$port" "$redis_port" "$dir/store" "$count"
for _ in $(seq 6000); do grep -q '^key ' "$dir/server.out" 2>/dev/null && break; sleep 0.1; done
key=$(awk '$1=="key" {print $2}' "$dir/server.out")
api=$(awk '$1=="api" {print $2}' "$dir/server.out")
[[ -n $key && -n $api ]] || { cat "$dir/callgrind.log" >&2; exit 1; }
base="http://127.0.0.1:$port"

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); ${CG_SECONDS}s of wrk per route under callgrind," \
  "$count APIs"
printf "%-40s %14s %10s\n" route "instr/request" requests
callgrind_route "GET /hello" /hello
callgrind_route "GET /api/apis/<id>" "/api/apis/$api" -H "Authorization: $key"
[[ -n ${NO_LIST:-} ]] || callgrind_route "GET /api/apis/?p=1" "/api/apis/?p=1" -H "Authorization: $key"
