#!/usr/bin/env bash
# The identity broker's nested POST /api/sso (through the in-process dispatcher) against the
# same request over a kept-alive loopback connection, one process, one run.
#
#   bash bench/identitybroker/run.sh [requests per round] [rounds]
#
# ORV_BIN names a benchmark binary to run instead of building one.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
bench_server_bin orv_bench_identitybroker
scratch_with_redis
"$server_bin" "$redis_port" "$dir" "${1:-2000}" "${2:-7}"
