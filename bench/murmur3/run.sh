#!/usr/bin/env bash
# Key digests: HashStr per algorithm against a straightforward reference version and against
# OpenSSL SHA-256, compiled into one program; prints the figures, the ratios and the heap
# allocations per call. Each figure is the median of three repetitions, timed in CPU time so
# that other work on a shared machine weighs less.
#
#   bash bench/murmur3/run.sh [cpu]        # pins the run to one CPU (default 3)
set -euo pipefail
cd "$(dirname "$0")/../.."
cpu=${1:-3}
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=ON >/dev/null
cmake --build build --target orv_bench_murmur3 >/dev/null
taskset -c "$cpu" build/bench/murmur3/orv_bench_murmur3 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.3
