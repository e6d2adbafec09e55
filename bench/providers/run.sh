#!/usr/bin/env bash
# LDAP sign-ins through POST /auth/<profile>/ADProvider (the whole server in-process, a real
# Redis, the embedded store) against a bare libldap connect, bind, search and unbind loop on
# the same local slapd, one process, one run. Prints both rates, their ratio (aim: sign-ins at
# least 0.5x the loop) and the p99 latency of each; then the CPU time of each way per attempt
# (this process; slapd and Redis) and the ratio of attempts per CPU second.
#
#   bash bench/providers/run.sh [attempts per round] [rounds]
#
# ORV_BIN names a benchmark binary to run instead of building one.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
bench_server_bin orv_bench_providers
"$server_bin" "${1:-300}" "${2:-5}"
