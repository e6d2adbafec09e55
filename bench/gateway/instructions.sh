#!/usr/bin/env bash
# Instructions per proxied request of the gateway, counted by callgrind: the steadier measure
# beside run.sh's rates when the machine is shared. The test host forwards a keyless 1 KiB GET
# to an nginx upstream (keep-alive both ways); user space only. A second row sends the same GET
# to a keyed API with a standard auth token whose session the node has cached (rate limits and
# quotas off), then with the key's rate limit on (the in-memory limiter, no quota), then with
# its quota counted in Redis as well (through the I/O thread's pipelined connection). The
# JavaScript rows: the keyless GET through an API with one pre hook, and a virtual endpoint
# answering by itself (both on a worker, each run on a copy of the API's VM). A last row
# sends a keyless GET whose path the API rewrites and whose answer's Location it transforms.
#
#   bash bench/gateway/instructions.sh [seconds]
#
# ANALYTICS=1 turns the node's analytics on (enable_analytics): every request then leaves a
# record that the node's writers encode and append to Redis, counted with the request.
# ORV_GATEWAY_HOST names the host binary to measure (default build/.../orv-gateway-host);
# SERVER_CPUS (default 6), CLIENT_CPUS (default 7) and UPSTREAM_CPUS (default 7) pin the three.
# CG_KEEP=<dir> keeps the profile; CG_CONNECTIONS sets wrk's connections (default 4). Needs valgrind, wrk and nginx. Also prints the heap
# allocations per request (bench/gateway/allocations.py); ALLOCS_BY_CALLER=1 adds who makes them.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
source bench/gateway/proxy_setup.sh
export CG_SECONDS=${1:-5}
server_cpus=${SERVER_CPUS:-6}
export CLIENT_CPUS=${CLIENT_CPUS:-7}
upstream_cpus=${UPSTREAM_CPUS:-7}
need_wrk_nginx
host_bin=$(realpath "${ORV_GATEWAY_HOST:-build/tests/support/gateway_host/orv-gateway-host}")

callgrind_scratch
start_upstream
trap 'kill $upstream_pid 2>/dev/null || true; callgrind_cleanup' EXIT
write_gateway_config
if [[ -n ${ANALYTICS:-} ]]; then
  sed -i 's/^{"listen_address"/{"enable_analytics": true, "listen_address"/' "$dir/gateway.conf"
  grep -q '"enable_analytics": true' "$dir/gateway.conf" || { echo "analytics not set" >&2; exit 1; }
fi
write_keyed_api
write_limited_apis
write_js_apis
write_shaped_api
ORV_LOGLEVEL=error callgrind_start "$dir" "$server_cpus" "$host_bin" --conf "$dir/gateway.conf"
for _ in $(seq 600); do grep -q '^listening on ' "$dir/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '$1=="listening" {print $3}' "$dir/server.out")
[[ -n $port ]] || { cat "$dir/callgrind.log" >&2; exit 1; }
base=http://127.0.0.1:$port

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); ${CG_SECONDS}s of wrk per path under callgrind"
printf "%-40s %14s %10s %14s\n" path "instr/request" requests "allocs/request"
read -r per n < <(callgrind_per_request "$base/api/1k")
printf "%-40s %14s %10s %14s\n" "GET 1 KiB through the proxy" "$per" "$n" \
  "$(cat "$cg_out".* | python3 bench/gateway/allocations.py "$n")"
# With VALGRIND_OPTS=--cache-sim=yes: the simulated first-level data cache misses per request
# (reads and writes), the measure of how much cold memory a request touches.
if grep -q '^events:.*D1mr' "$cg_out".*; then
  cat "$cg_out".* | awk -v n="$n" '
    /^events:/ {for (i = 2; i <= NF; i++) col[$i] = i}
    /^summary:/ {r += $col["D1mr"]; w += $col["D1mw"]}
    END {printf "%-40s %14.1f\n", "  first-level data misses/request", (r + w) / n}'
fi
# ALLOCS_BY_CALLER=1: the functions that allocate, per request.
[[ -z ${ALLOCS_BY_CALLER:-} ]] || cat "$cg_out".* | python3 bench/gateway/allocations.py "$n" --by-caller | tail -n +2
if [[ -n ${CG_KEEP:-} ]]; then mkdir -p "$CG_KEEP"; cat "$cg_out".* >"$CG_KEEP/proxy_get_1k.out"; fi
read -r per n < <(callgrind_per_request "$base/keyed/1k" -H "Authorization: $bench_key")
printf "%-40s %14s %10s %14s\n" "GET 1 KiB, keyed (cached session)" "$per" "$n" \
  "$(cat "$cg_out".* | python3 bench/gateway/allocations.py "$n")"
[[ -z ${ALLOCS_BY_CALLER:-} ]] || cat "$cg_out".* | python3 bench/gateway/allocations.py "$n" --by-caller | tail -n +2
if [[ -n ${CG_KEEP:-} ]]; then cat "$cg_out".* >"$CG_KEEP/keyed_get_1k.out"; fi
for row in "limited:$limited_key:  with the in-memory rate limiter" \
           "quota:$quota_key:  and a Redis quota counter"; do
  IFS=: read -r path key label <<<"$row"
  read -r per n < <(callgrind_per_request "$base/$path/1k" -H "Authorization: $key")
  printf "%-40s %14s %10s %14s\n" "$label" "$per" "$n" \
    "$(cat "$cg_out".* | python3 bench/gateway/allocations.py "$n")"
  if [[ -n ${CG_KEEP:-} ]]; then cat "$cg_out".* >"$CG_KEEP/${path}_get_1k.out"; fi
done
for row in "jspre/1k:js_pre_hook:GET 1 KiB, one JavaScript pre hook" \
           "virtual/hello:virtual_endpoint:virtual endpoint"; do
  IFS=: read -r path name label <<<"$row"
  read -r per n < <(callgrind_per_request "$base/$path")
  printf "%-40s %14s %10s %14s\n" "$label" "$per" "$n" \
    "$(cat "$cg_out".* | python3 bench/gateway/allocations.py "$n")"
  if [[ -n ${CG_KEEP:-} ]]; then cat "$cg_out".* >"$CG_KEEP/$name.out"; fi
done
# Keyless again, its path rewritten and the answer's Location turned to another host.
read -r per n < <(callgrind_per_request "$base/shaped/x")
printf "%-40s %14s %10s %14s\n" "GET, URL rewrite + Location transform" "$per" "$n" \
  "$(cat "$cg_out".* | python3 bench/gateway/allocations.py "$n")"
if [[ -n ${CG_KEEP:-} ]]; then cat "$cg_out".* >"$CG_KEEP/shaped_get.out"; fi
