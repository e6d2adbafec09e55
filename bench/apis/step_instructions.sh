#!/usr/bin/env bash
# Instructions per call of each step of the definition's read and answer (definition_read_bench),
# counted by callgrind with a fixed number of iterations; the setup around the steps is not
# counted.
#
#   bash bench/apis/step_instructions.sh [iterations]
#
# ORV_BIN names a step benchmark binary to measure instead of building orv_bench_apis_definition.
set -euo pipefail
cd "$(dirname "$0")/../.."
iterations=${1:-200}
if [[ -n ${ORV_BIN:-} ]]; then
  bin=$(realpath "$ORV_BIN")
else
  export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=ON >/dev/null
  cmake --build build --target orv_bench_apis_definition >/dev/null
  bin=build/bench/apis/orv_bench_apis_definition
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf "%-28s %14s\n" step "instr/call"
for step in ReadInPlace ReadThroughDocument WriteAnswer; do
  STEP_ITERATIONS=$iterations valgrind --tool=callgrind --callgrind-out-file="$dir/$step.out" \
    --toggle-collect="*Step$step*" "$bin" --benchmark_filter="^BM_$step/" \
    >"$dir/$step.log" 2>&1
  awk -v step="$step" -v n="$iterations" '/^summary:/ {printf "%-28s %14.0f\n", step, $2 / n}' \
    "$dir/$step.out"
done
