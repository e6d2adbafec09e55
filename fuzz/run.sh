#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one for a bounded time (seconds, 60 by default)
# from its seed corpus: bash fuzz/run.sh <jsonschema|apidef|record_json|bson|resp|
# redis_pipelined|http_request|store_query|importer_swagger|importer_blueprint|importer_wsdl|
# xml_map|graphql> [s].
# Exits non-zero when the fuzzer finds a crash, leak or hang; the input that did it is left in
# the current directory (crash-*, leak-*, timeout-*).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
target="${1:?usage: fuzz/run.sh <target> [seconds]}"
seconds="${2:-60}"
[[ -d "$here/$target/corpus" ]] || { echo "no fuzz target $target" >&2; exit 2; }
build="${ORV_FUZZ_BUILD:-$here/../build/fuzz}"
mkdir -p "$build"
export CCACHE_DIR="${CCACHE_DIR:-$here/../.ccache}"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  "${launcher[@]}" >/dev/null
cmake --build "$build" --target "${target}_fuzzer" >"$build/build-$target.log" 2>&1 ||
  { cat "$build/build-$target.log"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$here/$target"/corpus/* "$work"/
"$build/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$work" 2>&1 | tail -n 20
exit "${PIPESTATUS[0]}"
