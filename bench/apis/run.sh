#!/usr/bin/env bash
# Cost of the API-definition endpoints, with 1,000 and then 10,000 realistic definitions in
# one organisation: wrk on GET /api/apis/<id> (one definition) and on GET /api/apis/?p=1 (the
# first page of the list), with an access key, against the bare health check /hello of the
# same server process in the same run; then the latency of creating an API (POST /api/apis/,
# whose duplicate-URL check reads every API of the organisation).
#
#   bash bench/apis/run.sh [seconds per run] [rounds] [connections]
#
# COUNTS (default "1000 10000") names the numbers of definitions to measure with;
# NO_API_INDEXES=1 starts the server without the indexes made at start, to see what they change
# (the first stored definition still makes the api_id one).
# ENABLE_OWNERSHIP=1 starts it with the owner lists deciding (each request of a definition then
# reads it for the owner check too).
#
# Beside each rate, the server's CPU time per request and its ratio to /hello's.
# Each figure is the median of `rounds` runs; the runs take turns so that a change in machine
# load hits all of them, and each run starts once the server has finished the requests the
# one before left queued. Aim: the detail costs at most 2x /hello. The machine's load average
# is printed with the figures: on a shared machine they move with it.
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

tick_us=$((1000000 / $(getconf CLK_TCK)))
# rps <url> [header]: requests per second of one wrk run and the server's CPU time per request
# in microseconds (less sensitive than the rate to other work on a shared machine)
rps() {
  local url=$1; shift
  local args=(-t 2 -c "$conns" -d "${seconds}s")
  for h in "$@"; do args+=(-H "$h"); done
  local before after out
  before=$(cpu_ticks "$server")
  out=$(taskset -c "$client_cpus" wrk "${args[@]}" "$url")
  after=$(cpu_ticks "$server")
  awk -v ticks=$((after - before)) -v tick_us="$tick_us" '
    / requests in / {n = $1} /^Requests\/sec:/ {r = $2}
    END {printf "%s %.1f\n", r, (n > 0 ? ticks * tick_us / n : 0)}' <<<"$out"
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

# wait_idle: until the server's CPU time stands still (at most 2 ticks in 0.2 s), so that
# requests a run left queued do not weigh on the next run.
wait_idle() {
  local before after
  after=$(cpu_ticks "$server")
  for _ in $(seq 600); do
    sleep 0.2
    before=$after
    after=$(cpu_ticks "$server")
    ((after - before <= 2)) && return
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print (b > 0 ? a / b : 0)}'; }

# measure <count> <label>: the figures with `count` APIs stored, as table rows
measure() {
  local count=$1 label=$2
  start_server "$count"
  for path in "/api/apis/$api" "/api/apis/?p=1"; do
    status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: $key" "$base$path")
    [[ $status == 200 ]] || { echo "GET $path answered $status" >&2; exit 1; }
  done
  taskset -c "$client_cpus" wrk -t 2 -c "$conns" -d 1s "$base/hello" >/dev/null  # warm-up
  wait_idle
  local hello=() detail=() list=() creates=() m
  local hello_cpu=() detail_cpu=() list_cpu=()
  for _ in $(seq "$rounds"); do
    m=$(rps "$base/hello")
    hello+=("${m% *}"); hello_cpu+=("${m#* }")
    wait_idle
    m=$(rps "$base/api/apis/$api" "Authorization: $key")
    detail+=("${m% *}"); detail_cpu+=("${m#* }")
    wait_idle
    m=$(rps "$base/api/apis/?p=1" "Authorization: $key")
    list+=("${m% *}"); list_cpu+=("${m#* }")
    wait_idle
  done
  for _ in $(seq "$rounds"); do creates+=("$(create_ms)"); done
  stop_server
  local h d l c hc dc lc
  h=$(printf "%s\n" "${hello[@]}" | median)
  d=$(printf "%s\n" "${detail[@]}" | median)
  l=$(printf "%s\n" "${list[@]}" | median)
  c=$(printf "%s\n" "${creates[@]}" | median)
  hc=$(printf "%s\n" "${hello_cpu[@]}" | median)
  dc=$(printf "%s\n" "${detail_cpu[@]}" | median)
  lc=$(printf "%s\n" "${list_cpu[@]}" | median)
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg) after the runs with $label APIs"
  rows+=("$(printf "%-44s %12.0f %8s %10.1f %8s" "GET /hello ($label APIs)" "$h" "1.00" "$hc" "1.00")")
  rows+=("$(printf "%-44s %12.0f %8.2f %10.1f %8.2f" "GET /api/apis/<id> ($label APIs)" "$d" \
    "$(ratio "$h" "$d")" "$dc" "$(ratio "$dc" "$hc")")")
  rows+=("$(printf "%-44s %12.0f %8.2f %10.1f %8.2f" "GET /api/apis/?p=1 ($label APIs)" "$l" \
    "$(ratio "$h" "$l")" "$lc" "$(ratio "$lc" "$hc")")")
  rows+=("$(printf "%-44s %9s ms" "POST /api/apis/ ($label APIs)" "$c")")
}

rows=()
for count in ${COUNTS:-1000 10000}; do
  measure "$count" "$(sed -e ':a' -e 's/\B[0-9]\{3\}\>/,&/' -e 'ta' <<<"$count")"
done
echo "figures are medians of $rounds runs of ${seconds}s, $conns connections"
printf "%-44s %12s %8s %10s %8s\n" route "requests/s" "x hello" "CPU µs/req" "x hello"
printf "%s\n" "${rows[@]}"
