#!/usr/bin/env bash
# Pages of the portal admin API against the same page's reads through the store, in one run:
# a developer list page over 10,000 developers and a policy search page over 1,000 policies
# (aim: at most 2x the store's time).
#
#   bash bench/portaladmin/run.sh [rounds]
#
# ORV_BIN names a benchmark binary to run instead of building one.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
bench_server_bin orv_bench_portaladmin
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$server_bin" "${1:-200}"
