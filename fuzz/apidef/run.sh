#!/usr/bin/env bash
# Builds the definition fuzzer with clang and runs it for a bounded time (seconds, 60 by
# default) from the seed corpus. Exits non-zero when the fuzzer finds a crash, leak or hang.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:-60}"
build="${ORV_FUZZ_BUILD:-$here/../../build/fuzz-apidef}"
mkdir -p "$build"
export CCACHE_DIR="${CCACHE_DIR:-$here/../../.ccache}"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 "${launcher[@]}" >/dev/null
cmake --build "$build" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$here"/corpus/* "$work"/
cd "$work"
"$build/definition_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$work" 2>&1 | tail -n 20
