#!/usr/bin/env bash
# Where the proxy's CPU goes at one concurrency: the keyless 1 KiB GET of run.sh through the
# gateway and through nginx proxy_pass, each run followed by the CPU time of every thread of
# the server (and the CPU it last ran on), its context switches and migrations per request, the
# connections it held to the upstream and how many it opened during the run. Tells a saturated
# I/O thread beside an idle one, a thread that hops between CPUs, and an upstream pool that
# dials instead of reusing.
#
#   bash bench/gateway/threads.sh [seconds] [connections] [rounds]
#
# CPUs and binaries as run.sh takes them (SERVER_CPUS, CLIENT_CPUS, UPSTREAM_CPUS,
# ORV_GATEWAY_HOST).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
connections=${2:-512}
rounds=${3:-3}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}
upstream_cpus=${UPSTREAM_CPUS:-4-5}

source bench/common.sh
source bench/gateway/proxy_setup.sh
need_wrk_nginx
host_bin=$(realpath "${ORV_GATEWAY_HOST:-build/tests/support/gateway_host/orv-gateway-host}")

scratch_with_redis
start_upstream
front_nginx_pid=""
trap 'kill $upstream_pid $front_nginx_pid 2>/dev/null || true; scratch_with_redis_cleanup' EXIT
write_gateway_config
taskset -c "$server_cpus" "$host_bin" --conf "$dir/gateway.conf" >"$dir/host.out" 2>"$dir/host.log" &
server=$!
for _ in $(seq 200); do grep -q '^listening on ' "$dir/host.out" 2>/dev/null && break; sleep 0.05; done
ours_port=$(awk '$1=="listening" {print $3}' "$dir/host.out")
[[ -n $ours_port ]] || { cat "$dir/host.log" >&2; exit 1; }
nginx_port=$(free_port)
start_nginx "$dir" "$server_cpus" "$(nginx_proxy_server "$nginx_port")"
front_nginx_pid=$nginx_pid
for _ in $(seq 200); do curl -fso /dev/null "http://127.0.0.1:$nginx_port/api/x" && break; sleep 0.05; done
curl -fso /dev/null "http://127.0.0.1:$ours_port/api/x"

# thread_ticks <pid>...: "tid ticks cpu user_ticks voluntary involuntary" of every thread, one
# a line.
thread_ticks() {
  local p t
  for p in "$@"; do
    for t in /proc/"$p"/task/*; do
      awk -v tid="${t##*/}" '{sub(/^.*\) /, ""); print tid, $12 + $13, $37, $12}' "$t/stat" 2>/dev/null |
        tr '\n' ' '
      awk '/^voluntary_ctxt/ {v = $2} /^nonvoluntary_ctxt/ {n = $2} END {print v + 0, n + 0}' \
        "$t/status" 2>/dev/null
    done
  done
}

# upstream_links <pid>...: connections of those processes to the upstream now.
upstream_links() {
  local pattern
  pattern=$(printf 'pid=%s,|' "$@")
  ss -Htnp state established "( dport = :$upstream_port )" 2>/dev/null |
    grep -cE "${pattern%|}" || true
}

# TCP connections opened so far on this machine (the upstream's pools among them).
active_opens() { awk '$1 == "Tcp:" && $6 ~ /^[0-9]+$/ {print $6}' /proc/net/snmp; }

# run <label> <pids>: one wrk run, then the per-thread figures of the pids.
run() {
  local label=$1; shift
  local url=$1; shift
  local before after links_before out n opens
  before=$(thread_ticks "$@")
  opens=$(active_opens)
  links_before=$(upstream_links "$@")
  (sleep "$((seconds / 2))"; upstream_links "$@" >"$dir/links_mid") &
  local sampler=$!
  out=$(perf stat -x, -e "$events" \
          -p "$(tr ' ' ',' <<<"$*")" -o "$dir/perf" -- \
        taskset -c "$client_cpus" wrk -t 2 -c "$connections" -d "${seconds}s" "$url" 2>&1)
  wait "$sampler"
  after=$(thread_ticks "$@")
  opens=$(($(active_opens) - opens))
  n=$(awk '/ requests in / {print $1}' <<<"$out")
  printf "%-6s %8s req/s  upstream links before %s, mid-run %s, opened %s  per request: %s\n" "$label" \
    "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")" "$links_before" "$(cat "$dir/links_mid")" "$opens" \
    "$(awk -F, -v n="$n" '$1 ~ /^[0-9]/ && $3 != "" {e = $3; sub(/^.*:(sys_enter_)?/, "", e)
      printf "%s %.3f  ", e, $1 / n}' "$dir/perf")"
  # Threads with any CPU time in the run: their share of the process's, where they last ran.
  awk -v tick_us="$tick_us" -v n="$n" '
    NR == FNR {t[$1] = $2; u[$1] = $4; v[$1] = $5; iv[$1] = $6; next}
    {d = $2 - t[$1]; if (d > 0) {tid[++k] = $1; dt[k] = d; cpu[k] = $3
       cs[k] = ($5 - v[$1]) + ($6 - iv[$1]); sum += d; user += $4 - u[$1]}}
    END {
      printf "       µs/request %.1f (user %.1f); threads:", sum * tick_us / n, user * tick_us / n
      for (i = 1; i <= k; i++) printf " [%s cpu%s %.0f%% %.2fcs/r]", tid[i], cpu[i], 100 * dt[i] / sum, cs[i] / n
      print ""
    }' <(echo "$before") <(echo "$after")
}

measure_setup
# System calls, all and by name (the upstream dials among them), context switches, migrations.
events=raw_syscalls:sys_enter,context-switches,cpu-migrations
for call in connect epoll_wait epoll_ctl recvmsg sendmsg recvfrom writev futex; do
  events+=,syscalls:sys_enter_$call
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); ${seconds}s runs at c=$connections"
for _ in $(seq "$rounds"); do
  [[ -n ${OURS_ONLY:-} ]] ||
    run nginx "http://127.0.0.1:$nginx_port/api/1k" "$nginx_pid" $(pgrep -P "$nginx_pid" | tr '\n' ' ')
  run ours "http://127.0.0.1:$ours_port/api/1k" "$server"
  echo "       resident: $(awk '/^VmRSS/ {print $2, $3}' "/proc/$server/status")"
done
