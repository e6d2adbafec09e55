#!/usr/bin/env bash
# Instructions per request of the cached usage answer beside /hello and the bare management
# chain (GET /api/language answering "{}"), counted by callgrind: the steadier measure beside
# run.sh's rates when the machine is shared. The server of run.sh, seeded with `records` raw
# records (the answers have the same rows as with 1,000,000: 30 days), plain HTTP with
# keep-alive; user space only.
#
#   bash bench/analytics/instructions.sh [seconds] [records]
#
# ORV_BIN names a server binary to measure instead of building orv_bench_analytics; CG_KEEP
# names a directory to keep each route's callgrind profile in (for callgrind_annotate).
# SERVER_CPUS (default 0-1) and CLIENT_CPUS (default 2-3) as in run.sh. Needs valgrind and wrk.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
export CG_SECONDS=${1:-10}
records=${2:-30000}
server_cpus=${SERVER_CPUS:-0-1}
bench_server_bin orv_bench_analytics

callgrind_scratch

port=$(free_port)
ORV_LOGLEVEL=error callgrind_start "$dir" "$server_cpus" "$server_bin" "$dir/store" "$records" \
  "$port" "$redis_port"
await_server_key "$dir/callgrind.log"
base="http://127.0.0.1:$port"
usage="/api/usage/1/3/2020/30/3/2020?res=day&p=-1"
# The first asking fills the result cache.
status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: $key" "$base$usage")
[[ $status == 200 ]] || { echo "$usage answered $status" >&2; exit 1; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); ${CG_SECONDS}s of wrk per route under callgrind," \
  "$records records"
printf "%-40s %14s %10s\n" route "instr/request" requests
callgrind_route "GET /hello" /hello
callgrind_route "GET /hello (on the I/O thread)" "/hello?inline"
callgrind_route "GET /api/usage (cached, 30 days)" "$usage" -H "Authorization: $key"
# Sixteen ranges in turn (usage_in_turn.lua; each asked once first): each request's answer is
# looked up in full, as on a server with many dashboards open.
for day in $(seq 15 30); do
  curl -s -o /dev/null -H "Authorization: $key" "$base/api/usage/1/3/2020/$day/3/2020?res=day&p=-1"
done
callgrind_route "GET /api/usage (cached, 16 in turn)" /api/usage -H "Authorization: $key" \
  -s bench/analytics/usage_in_turn.lua
callgrind_route "GET /api/language (chain only)" /api/language -H "Authorization: $key"
