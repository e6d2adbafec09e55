#!/usr/bin/env bash
# Instructions per request of the portal's pages, counted by callgrind (user space only), beside
# /hello on the same server: the steadier measure beside run.sh's rates on a shared machine.
# The same site as run.sh (bench/portal/site.sh).
#
#   bash bench/portal/instructions.sh [seconds per page]
#
# ORV_BIN and ORV_SEED as in run.sh; CG_KEEP=<dir> keeps each page's profile there (for
# callgrind_annotate). Needs valgrind and wrk.
set -euo pipefail
cd "$(dirname "$0")/../.."
export CG_SECONDS=${1:-10}
server_cpus=${SERVER_CPUS:-0-1}

source bench/common.sh
source bench/portal/site.sh
portal_site_binaries
portal_site_prepare
cd "$dir"
callgrind_start "$dir" "$server_cpus" "$server_bin" --conf "$conf"
server=$cg_pid
cd - >/dev/null
portal_site_sign_in

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); ${CG_SECONDS}s of wrk per page under callgrind"
printf "%-40s %14s %10s\n" page "instr/request" requests
callgrind_route "GET /hello" /hello
callgrind_route "GET portal home (anonymous)" "/$org/"
callgrind_route "GET catalogue (20 entries)" "/$org/apis/"
callgrind_route "GET member home (5 keys, 5 calls)" "/$org/member/" -H "$cookie"
