#!/usr/bin/env bash
# Events per second through the StatsD sink against a bare sendto loop of the same datagrams,
# both in the same run; prints the median of each figure and of the ratio over `rounds` runs.
#
#   bash bench/statsd/run.sh [events] [producer threads] [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
events=${1:-2000000}
threads=${2:-1}
rounds=${3:-7}

export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=ON >/dev/null
cmake --build build -j4 --target orv_bench_statsd >/dev/null
bench=build/bench/statsd/orv_bench_statsd

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for _ in $(seq "$rounds"); do "$bench" "$events" "$threads" >>"$out"; done
for figure in sendto sink dropped ratio; do
  printf "%-8s %s\n" "$figure" "$(awk -v f="$figure" '$1==f {print $2}' "$out" | median)"
done
