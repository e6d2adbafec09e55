#!/usr/bin/env bash
# Instructions per request of the dashboard's HTTP front, counted by callgrind: the steadier
# measure beside bench/http/run.sh's rates when the machine is shared, as other work on the
# same cores does not change it. Counts user space only (the kernel's part of a read or a
# write is not in it) of the server answering /hello and a static file of the web client over
# plain HTTP with keep-alive.
#
#   bash bench/http/instructions.sh [seconds]
#
# ORV_BIN names a server binary to measure instead of building build/orv-analytics (run the
# script with the binaries from before and after a change to compare them); SERVER_CPUS
# (default 0-1) and CLIENT_CPUS (default 2-3) as in run.sh. Needs valgrind and wrk.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
export CG_SECONDS=${1:-10}
server_cpus=${SERVER_CPUS:-0-1}

if [[ -n ${ORV_BIN:-} ]]; then
  server_bin=$(realpath "$ORV_BIN")
else
  export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target orv-analytics >/dev/null
  server_bin=$PWD/build/orv-analytics
fi

dir=$(mktemp -d)
cg_pid=""
cleanup() {
  if [[ -n $cg_pid ]]; then kill "$cg_pid" 2>/dev/null || true; wait "$cg_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

port=$(free_port)
write_dashboard_conf "$dir/ours.conf" "$port" "$dir" false
(cd "$dir" && callgrind_start "$dir" "$server_cpus" "$server_bin" --conf "$dir/ours.conf"
 echo "$cg_pid" >"$dir/pid")
cg_pid=$(cat "$dir/pid")
cg_out=$dir/callgrind.out
for _ in $(seq 600); do curl -fso /dev/null "http://127.0.0.1:$port/hello" && break; sleep 0.1; done

static=/assets/app.36dfb63d4866abba6f2b.js
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); ${CG_SECONDS}s of wrk per path under callgrind"
printf "%-40s %14s %10s\n" path "instr/request" requests
for path in /hello "$static"; do
  read -r per n < <(callgrind_per_request "http://127.0.0.1:$port$path")
  printf "%-40s %14s %10s\n" "$path" "$per" "$n"
done
