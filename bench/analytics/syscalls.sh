#!/usr/bin/env bash
# What the kernel does per request for /hello, the cached usage answer and the bare management
# chain (GET /api/language answering "{}"): system calls by kind, context switches and CPU
# migrations of the server (perf's counters on its threads), the server's user and system CPU
# time, and Redis's CPU time, each divided by the requests wrk made. The server of run.sh,
# seeded with `records` raw records, plain HTTP with keep-alive.
#
#   bash bench/analytics/syscalls.sh [seconds] [records] [connections]
#
# ORV_BIN names a server binary to measure instead of building orv_bench_analytics.
# SERVER_CPUS (default 0-1) and CLIENT_CPUS (default 2-3) as in run.sh. Needs perf (with access
# to the syscall tracepoints) and wrk. Counts are of the rows' own runs; run it three times on a
# shared machine and take the medians.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
seconds=${1:-5}
records=${2:-30000}
conns=${3:-32}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}
bench_server_bin orv_bench_analytics

scratch_with_redis

port=$(free_port)
ORV_LOGLEVEL=error taskset -c "$server_cpus" "$server_bin" "$dir/store" "$records" "$port" \
  "$redis_port" >"$dir/server.out" 2>"$dir/server.log" &
server=$!
await_server_key "$dir/server.log"
base="http://127.0.0.1:$port"
usage="/api/usage/1/3/2020/30/3/2020?res=day&p=-1"
status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: $key" "$base$usage")
[[ $status == 200 ]] || { echo "$usage answered $status" >&2; exit 1; }
taskset -c "$client_cpus" wrk -t 2 -c "$conns" -d 1s "$base/hello" >/dev/null

calls=(futex recvfrom sendto sendmsg poll epoll_wait epoll_ctl write read timerfd_settime)
events="raw_syscalls:sys_enter,context-switches,cpu-migrations"
for c in "${calls[@]}"; do events+=",syscalls:sys_enter_$c"; done
tick_us=$((1000000 / $(getconf CLK_TCK)))
# user and system ticks of a process: "<user> <system>"
ticks() { awk '{print $14, $15}' "/proc/$1/stat"; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); ${seconds}s of wrk per route, $conns connections"
printf "%-22s %9s %7s %6s %6s %6s %6s" route "req/s" sys/req cs/req mig/req usr_us sys_us
printf " %6s" redis_us "${calls[@]}"
echo
# row <label> <path> [wrk options]
row() {
  local label=$1 path=$2; shift 2
  local s0 r0 s1 r1 out
  s0=$(ticks "$server"); r0=$(ticks "$redis")
  perf stat -x, -e "$events" -p "$server" -o "$dir/perf.txt" -- sleep "$((seconds + 1))" &
  local perf=$!
  sleep 0.5
  out=$(taskset -c "$client_cpus" wrk -t 2 -c "$conns" -d "${seconds}s" "$@" "$base$path")
  wait "$perf"
  s1=$(ticks "$server"); r1=$(ticks "$redis")
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    echo "$out" >&2
    echo "failed requests against $path" >&2
    exit 1
  fi
  local n rate
  n=$(awk '/ requests in / {print $1}' <<<"$out")
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  awk -F, -v n="$n" -v rate="$rate" -v label="$label" -v tick_us="$tick_us" \
    -v s0="$s0" -v s1="$s1" -v r0="$r0" -v r1="$r1" -v calls="${calls[*]}" '
    { v[$3] = $1 }
    END {
      split(s0, a, " "); split(s1, b, " "); split(r0, c, " "); split(r1, d, " ")
      printf "%-22s %9.0f %7.2f %6.2f %6.2f %6.1f %6.1f %6.1f", label, rate,
        v["raw_syscalls:sys_enter"] / n, v["context-switches"] / n, v["cpu-migrations"] / n,
        (b[1] - a[1]) * tick_us / n, (b[2] - a[2]) * tick_us / n,
        (d[1] + d[2] - c[1] - c[2]) * tick_us / n
      k = split(calls, names, " ")
      for (i = 1; i <= k; i++) printf " %6.2f", v["syscalls:sys_enter_" names[i]] / n
      printf "\n"
    }' "$dir/perf.txt"
}
row "GET /hello" /hello
row "GET /hello inline" "/hello?inline"
row "GET /api/usage cached" "$usage" -H "Authorization: $key"
row "GET /api/language" /api/language -H "Authorization: $key"
echo "(per request: system calls, context switches and migrations of the server; its user and"
echo " system CPU µs; Redis's CPU µs; then calls of each kind. The perf window is a little"
echo " longer than wrk's run, so a few idle wake-ups are counted too.)"
