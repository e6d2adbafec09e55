#!/usr/bin/env bash
# GET/SET throughput of our Redis client against redis-benchmark on the same server in the same
# run, one connection, unpipelined and pipelined; prints each figure and ours/theirs ratios.
#
#   bash bench/redis/run.sh [requests] [pipeline depth] [rounds]
#
# Each figure is the median of `rounds` runs; the two programs take turns so that a change in
# machine load hits both. For unpipelined calls the latency ratio is theirs/ours throughput.
set -euo pipefail
cd "$(dirname "$0")/../.."
requests=${1:-100000}
depth=${2:-16}
rounds=${3:-5}

export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=ON >/dev/null
cmake --build build --target orv_bench_redis >/dev/null
ours=build/bench/redis/orv_bench_redis

dir=$(mktemp -d)
port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 10000))
  if ! redis-cli -p "$candidate" ping >/dev/null 2>&1; then port=$candidate; break; fi
done
[[ -n $port ]] || { echo "no free port" >&2; exit 1; }
redis-server --port "$port" --bind 127.0.0.1 --save "" --appendonly no --dir "$dir" \
  --logfile "$dir/redis.log" --daemonize no &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do redis-cli -p "$port" ping >/dev/null 2>&1 && break; sleep 0.05; done

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# theirs <test> <pipeline>: requests per second of redis-benchmark
theirs() {
  redis-benchmark -h 127.0.0.1 -p "$port" -c 1 -n "$requests" -P "$2" -t "$1" --csv -q |
    awk -F'","' 'NR>1 {print $2}' | tr -d '"' | head -1
}
# mine <test> <pipeline>
mine() { "$ours" "127.0.0.1:$port" "$requests" "$2" | awk -v t="$1" '$1==t {print $2}'; }

printf "%-9s %-3s %14s %14s %8s\n" mode test "redis-benchmark" "ours" "ratio"
for p in 1 "$depth"; do
  for t in SET GET; do
    lower=$(echo "$t" | tr 'A-Z' 'a-z')
    their_runs=(); our_runs=()
    for _ in $(seq "$rounds"); do
      their_runs+=("$(theirs "$lower" "$p")")
      our_runs+=("$(mine "$t" "$p")")
    done
    th=$(printf "%s\n" "${their_runs[@]}" | median)
    us=$(printf "%s\n" "${our_runs[@]}" | median)
    mode=$([[ $p == 1 ]] && echo "single" || echo "pipe-$p")
    printf "%-9s %-3s %14.0f %14.0f %8.2f\n" "$mode" "$t" "$th" "$us" "$(awk -v a="$us" -v b="$th" 'BEGIN {print a / b}')"
  done
done
