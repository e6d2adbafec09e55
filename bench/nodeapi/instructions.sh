#!/usr/bin/env bash
# Instructions per node poll, counted by callgrind (user space only: the kernel's copy or send
# of the answer is not seen), and the reads Redis served per poll (about one per round trip):
# the steadier measures beside run.sh's rates when the machine is shared.
# The server of run.sh with `count` active definitions answers GET /system/apis and GET
# /system/policies to nodes polling with orv_bench_poll, each request carrying its node's
# nonce.
#
#   bash bench/nodeapi/instructions.sh [seconds] [count] [nodes]
#
# ORV_BIN and ORV_POLL_BIN name the server and client binaries to measure instead of building
# them; CG_KEEP names a directory to keep each path's callgrind profile in. SERVER_CPUS
# (default 0-1) and CLIENT_CPUS (default 2-3) as in run.sh. Needs valgrind.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
seconds=${1:-10}
count=${2:-1000}
nodes=${3:-4}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}
secret=bench-node-secret
bench_server_bin orv_bench_nodeapi
if [[ -n ${ORV_POLL_BIN:-} ]]; then
  poll_bin=$(realpath "$ORV_POLL_BIN")
else
  cmake --build build --target orv_bench_poll >/dev/null
  poll_bin=$PWD/build/bench/nodeapi/orv_bench_poll
fi

callgrind_scratch

port=$(free_port)
callgrind_start "$dir" "$server_cpus" "$server_bin" "$port" "$redis_port" "$dir/store" "$count" \
  $((count / 10 < 10 ? 10 : count / 10)) "$secret"
for _ in $(seq 6000); do grep -q '^ready' "$dir/server.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$dir/server.out" || { cat "$dir/callgrind.log" >&2; exit 1; }
base="http://127.0.0.1:$port"

# register <n> <file>: `n` new nodes, their "<node id> <nonce>" lines in `file`
registered=0
register() {
  : >"$2"
  local i answer
  for i in $(seq "$1"); do
    registered=$((registered + 1))
    redis-cli -p "$redis_port" ZADD orv-nodeid-prefixnode-ids 0 "node-$registered" >/dev/null
    answer=$(curl -fs -H "Authorization: $secret" -H "x-orv-hostname: bench-$registered" \
      "$base/register/node")
    sed -n 's/.*"NodeID":"\([^"]*\)".*"Nonce":"\([^"]*\)".*/\1 \2/p' <<<"$answer" >>"$2"
  done
  [[ $(wc -l <"$2") -eq $1 ]] || { echo "registration failed: $answer" >&2; exit 1; }
}

# poll <path> <seconds>: one run of the nodes; prints the client's line, fails on refusals
poll() {
  local out
  register "$nodes" "$dir/nodes"
  out=$(taskset -c "$client_cpus" "$poll_bin" "$port" "$1" "$secret" "$dir/nodes" "$nodes" "$2")
  grep -q " refused 0 failed 0 " <<<"$out" || { echo "$out" >&2; exit 1; }
  echo "$out"
}

# The reads Redis has served so far
redis_reads() {
  redis-cli -p "$redis_port" INFO stats | tr -d '\r' | awk -F: '/^total_reads_processed:/ {print $2}'
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); ${seconds}s of $nodes polling nodes per path under" \
  "callgrind, $count APIs"
printf "%-34s %14s %9s %15s\n" path "instr/request" requests "Redis reads/req"
callgrind_control -i on "$cg_pid" >/dev/null 2>&1
for path in /system/apis /system/policies; do
  poll "$path" 2 >/dev/null  # warm-up: the list is read and kept
  register "$nodes" "$dir/nodes"
  rm -f "$cg_out".*
  reads0=$(redis_reads)
  callgrind_control -z "$cg_pid" >/dev/null 2>&1
  out=$(taskset -c "$client_cpus" "$poll_bin" "$port" "$path" "$secret" "$dir/nodes" "$nodes" \
    "$seconds")
  callgrind_control -d "$cg_pid" >/dev/null 2>&1
  grep -q " refused 0 failed 0 " <<<"$out" || { echo "$out" >&2; exit 1; }
  requests=$(awk '{print $2}' <<<"$out")
  instructions=$(cat "$cg_out".* | awk '/^summary:/ {s += $2} END {print s + 0}')
  reads=$(redis_reads)
  awk -v p="$path" -v i="$instructions" -v n="$requests" -v r="$((reads - reads0))" 'BEGIN {
    printf "%-34s %14.0f %9d %15.2f\n", "GET " p, (n > 0 ? i / n : 0), n, (n > 0 ? r / n : 0)}'
  if [[ -n ${CG_KEEP:-} ]]; then
    mkdir -p "$CG_KEEP"
    cat "$cg_out".* >"$CG_KEEP/$(basename "$path").out"
  fi
done
