#!/usr/bin/env bash
# Cost of the API-definition endpoints: wrk on GET /api/apis/<id> (one realistic definition)
# and on GET /api/apis/?p=1 (the first page of 1,000 definitions of the organisation), with an
# access key, against the bare health check /hello, in one server process, in the same run.
# Then the latency of creating an API (POST /api/apis/, whose duplicate-URL check reads every
# API of the organisation) with 1,000 and with 10,000 APIs stored.
#
#   bash bench/apis/run.sh [seconds per run] [rounds] [connections]
#
# Each figure is the median of `rounds` runs; the runs take turns so that a change in machine
# load hits all of them. Aim: the detail costs at most 2x /hello.
#
# The server runs on SERVER_CPUS (default 0-1) and wrk on CLIENT_CPUS (default 2-3).
# ORV_BIN names a server binary to measure instead of building one.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
rounds=${2:-5}
conns=${3:-32}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}

source bench/common.sh
bench_server_bin orv_bench_apis

dir=$(mktemp -d)
start_redis "$dir"
server=""
stop_server() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=""
}
cleanup() {
  stop_server
  kill "$redis" 2>/dev/null || true
  wait "$redis" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 100); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.05; done

# start_server <count>: a server with `count` APIs in a fresh store; sets port, key and api
start_server() {
  local count=$1
  rm -rf "$dir/store" "$dir/server.out"
  port=$(free_port)
  taskset -c "$server_cpus" "$server_bin" "$port" "$redis_port" "$dir/store" "$count" \
    >"$dir/server.out" 2>"$dir/server.log" &
  server=$!
  for _ in $(seq 6000); do grep -q '^key ' "$dir/server.out" 2>/dev/null && break; sleep 0.05; done
  key=$(awk '$1=="key" {print $2}' "$dir/server.out")
  api=$(awk '$1=="api" {print $2}' "$dir/server.out")
  [[ -n $key && -n $api ]] || { cat "$dir/server.log" >&2; exit 1; }
  base="http://127.0.0.1:$port"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# rps <url> [header]: requests per second of one wrk run
rps() {
  local url=$1; shift
  local args=(-t 2 -c "$conns" -d "${seconds}s")
  for h in "$@"; do args+=(-H "$h"); done
  taskset -c "$client_cpus" wrk "${args[@]}" "$url" | awk '/^Requests\/sec/ {print $2}'
}
# create_ms: milliseconds of one POST /api/apis/ with a new listen path
create_n=0
create_ms() {
  create_n=$((create_n + 1))
  local body
  body='{"api_definition":{"name":"Bench '$create_n'","auth":{"auth_header_name":"Authorization"},'
  body+='"proxy":{"target_url":"http://up.test/","listen_path":"/bench-'$create_n'-'$RANDOM'/"},'
  body+='"version_data":{"not_versioned":true,"versions":{}}}}'
  local out
  out=$(curl -s -o "$dir/create.json" -w '%{http_code} %{time_total}' -X POST \
    -H "Authorization: $key" --data-binary "$body" "$base/api/apis/")
  [[ ${out% *} == 200 ]] || { echo "create answered ${out% *}: $(cat "$dir/create.json")" >&2; exit 1; }
  awk -v t="${out#* }" 'BEGIN {printf "%.1f\n", t * 1000}'
}

start_server 1000
for path in "/api/apis/$api" "/api/apis/?p=1"; do
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: $key" "$base$path")
  [[ $status == 200 ]] || { echo "GET $path answered $status" >&2; exit 1; }
done
taskset -c "$client_cpus" wrk -t 2 -c "$conns" -d 1s "$base/hello" >/dev/null  # warm-up
hello=(); detail=(); list=()
for _ in $(seq "$rounds"); do
  hello+=("$(rps "$base/hello")")
  detail+=("$(rps "$base/api/apis/$api" "Authorization: $key")")
  list+=("$(rps "$base/api/apis/?p=1" "Authorization: $key")")
done
creates_1k=()
for _ in $(seq "$rounds"); do creates_1k+=("$(create_ms)"); done
stop_server
h=$(printf "%s\n" "${hello[@]}" | median)
d=$(printf "%s\n" "${detail[@]}" | median)
l=$(printf "%s\n" "${list[@]}" | median)
c1=$(printf "%s\n" "${creates_1k[@]}" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print (b > 0 ? a / b : 0)}'; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); figures are medians of $rounds runs of ${seconds}s"
printf "%-40s %12s %8s\n" route "requests/s" "hello/x"
printf "%-40s %12.0f %8s\n" "GET /hello" "$h" "1.00"
printf "%-40s %12.0f %8.2f\n" "GET /api/apis/<id>" "$d" "$(ratio "$h" "$d")"
printf "%-40s %12.0f %8.2f\n" "GET /api/apis/?p=1 (1,000 APIs)" "$l" "$(ratio "$h" "$l")"
printf "%-40s %10s ms\n" "POST /api/apis/ with 1,000 APIs" "$c1"

start_server 10000
creates_10k=()
for _ in $(seq "$rounds"); do creates_10k+=("$(create_ms)"); done
stop_server

c10=$(printf "%s\n" "${creates_10k[@]}" | median)
printf "%-40s %10s ms\n" "POST /api/apis/ with 10,000 APIs" "$c10"
