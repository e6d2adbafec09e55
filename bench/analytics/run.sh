#!/usr/bin/env bash
# A usage answer over raw request records on the embedded store (default 1,000,000 records:
# 30 days, 100 APIs, 1,000 keys):
#   - the first (uncached) answer against the same $match/$group run directly through the
#     store interface (aim: at most 1.5x);
#   - the cached answer through the whole management-API chain against /hello, with wrk in
#     the same run (aim: at least 0.7x the requests per second of /hello), beside the bare
#     chain (an authenticated route answering "{}") that every management-API answer pays.
#
#   bash bench/analytics/run.sh [records] [seconds per run] [rounds] [connections]
set -euo pipefail
cd "$(dirname "$0")/../.."
records=${1:-1000000}
seconds=${2:-5}
rounds=${3:-3}
conns=${4:-32}

export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=ON >/dev/null
cmake --build build --target orv_bench_analytics >/dev/null
server_bin=build/bench/analytics/orv_bench_analytics
source bench/common.sh

dir=$(mktemp -d)
start_redis "$dir"
server=""
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  kill "$redis" 2>/dev/null || true
  wait "$redis" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 100); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.05; done

port=$(free_port)
ORV_LOGLEVEL=error "$server_bin" "$dir/store" "$records" "$port" "$redis_port" \
  >"$dir/server.out" 2>"$dir/server.log" &
server=$!
for _ in $(seq 6000); do grep -q '^key ' "$dir/server.out" 2>/dev/null && break; sleep 0.1; done
key=$(awk '$1=="key" {print $2}' "$dir/server.out")
[[ -n $key ]] || { cat "$dir/server.log" >&2; exit 1; }
cat "$dir/server.log" >&2
awk '$1!="key"' "$dir/server.out"

base="http://127.0.0.1:$port"
usage="$base/api/usage/1/3/2020/30/3/2020?res=day&p=-1"
total="$base/api/usage/1/3/2020/30/3/2020"
# The first asking of each answer fills the result cache (and takes the pipeline's time).
for url in "$usage" "$total" "$base/api/language"; do
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: $key" "$url")
  [[ $status == 200 ]] || { echo "$url answered $status" >&2; exit 1; }
done


median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
rps() {
  local url=$1; shift
  local args=(-t 2 -c "$conns" -d "${seconds}s")
  for h in "$@"; do args+=(-H "$h"); done
  wrk "${args[@]}" "$url" | awk '/^Requests\/sec/ {print $2}'
}
wrk -t 2 -c "$conns" -d 1s "$base/hello" >/dev/null
hello=(); cached=(); one=(); chain=()
for _ in $(seq "$rounds"); do
  hello+=("$(rps "$base/hello")")
  cached+=("$(rps "$usage" "Authorization: $key")")
  one+=("$(rps "$total" "Authorization: $key")")
  chain+=("$(rps "$base/api/language" "Authorization: $key")")
done
h=$(printf "%s\n" "${hello[@]}" | median)
c=$(printf "%s\n" "${cached[@]}" | median)
o=$(printf "%s\n" "${one[@]}" | median)
n=$(printf "%s\n" "${chain[@]}" | median)
printf "%-34s %12s %8s\n" route "requests/s" "x/hello"
printf "%-34s %12.0f %8s\n" "GET /hello" "$h" "1.00"
printf "%-34s %12.0f %8.2f\n" "GET /api/usage (cached, 30 days)" "$c" "$(awk -v a="$c" -v b="$h" 'BEGIN {print a / b}')"
printf "%-34s %12.0f %8.2f\n" "GET /api/language (chain only)" "$n" "$(awk -v a="$n" -v b="$h" 'BEGIN {print a / b}')"
printf "%-34s %12.0f %8.2f\n" "GET /api/usage (cached, one row)" "$o" "$(awk -v a="$o" -v b="$h" 'BEGIN {print a / b}')"
