#!/usr/bin/env bash
# The Redis rolling window (enable_redis_rolling_limiter) with a full window: a keyed GET of
# 1 KiB through the proxy whose key's window already holds MEMBERS hits (default 10,000; the
# key's rate is far above them, so every request passes and adds one). Counted two ways that a
# shared machine disturbs little: callgrind's instructions per request (user space only) and
# the system calls per request of the server (strace -c over a wrk run without callgrind).
#
#   bash bench/gateway/window.sh [seconds]
#
# ORV_GATEWAY_HOST names the host binary (default build/.../orv-gateway-host); SERVER_CPUS
# (default 6), CLIENT_CPUS (default 7) and UPSTREAM_CPUS (default 7) pin the three; MEMBERS sets
# the window's size. Needs valgrind, strace, wrk and nginx.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
source bench/gateway/proxy_setup.sh
export CG_SECONDS=${1:-5}
server_cpus=${SERVER_CPUS:-6}
export CLIENT_CPUS=${CLIENT_CPUS:-7}
upstream_cpus=${UPSTREAM_CPUS:-7}
members=${MEMBERS:-10000}
need_wrk_nginx
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 1; }
host_bin=$(realpath "${ORV_GATEWAY_HOST:-build/tests/support/gateway_host/orv-gateway-host}")

callgrind_scratch
start_upstream
plain_pid=""
trap 'kill $upstream_pid $plain_pid 2>/dev/null || true; callgrind_cleanup' EXIT
write_gateway_config
write_limited_apis
sed -i 's/^{/{"enable_redis_rolling_limiter": true, /' "$dir/gateway.conf"
# A window of a minute, so that the hits put in stay in it.
redis-cli -p "$redis_port" SET "apikey-$limited_key" \
  '{"org_id":"bench","rate":1000000000,"per":60,"quota_max":-1,
    "access_rights":{"bench-limited":{"api_id":"bench-limited","versions":["Default"]}}}' >/dev/null

# fill_window <base url>: one request makes the key's window; then MEMBERS hits go into it.
fill_window() {
  curl -fso /dev/null -H "Authorization: $limited_key" "$1/limited/1k"
  local window
  window=$(redis-cli -p "$redis_port" --scan --pattern 'rate-limit-*' | head -1)
  [[ -n $window ]] || { echo "no rolling window was made" >&2; exit 1; }
  redis-cli -p "$redis_port" EVAL "local t = redis.call('TIME')
    local now = (tonumber(t[1]) * 1000000 + tonumber(t[2])) * 1000
    for i = 1, tonumber(ARGV[1]) do redis.call('ZADD', KEYS[1], now - i, 'filled-' .. i) end
    return redis.call('ZCARD', KEYS[1])" 1 "$window" "$members" >/dev/null
  echo "$window"
}

ORV_LOGLEVEL=error callgrind_start "$dir" "$server_cpus" "$host_bin" --conf "$dir/gateway.conf"
for _ in $(seq 600); do grep -q '^listening on ' "$dir/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '$1=="listening" {print $3}' "$dir/server.out")
[[ -n $port ]] || { cat "$dir/callgrind.log" >&2; exit 1; }
window=$(fill_window "http://127.0.0.1:$port")

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); ${CG_SECONDS}s of wrk per count; window of $members hits and more"
read -r per n < <(callgrind_per_request "http://127.0.0.1:$port/limited/1k" -H "Authorization: $limited_key")
printf "%-44s %14s %10s\n" "instructions/request (callgrind)" "$per" "$n"
kill "$cg_pid"; wait "$cg_pid" 2>/dev/null || true; cg_pid=""
redis-cli -p "$redis_port" DEL "$window" >/dev/null

# The same without callgrind, its system calls counted by strace.
ORV_LOGLEVEL=error taskset -c "$server_cpus" "$host_bin" --conf "$dir/gateway.conf" >"$dir/plain.out" 2>"$dir/plain.log" &
plain_pid=$!
for _ in $(seq 600); do grep -q '^listening on ' "$dir/plain.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '$1=="listening" {print $3}' "$dir/plain.out")
[[ -n $port ]] || { cat "$dir/plain.log" >&2; exit 1; }
window=$(fill_window "http://127.0.0.1:$port")
strace -c -f -q -o "$dir/strace.txt" -p "$plain_pid" &
tracer=$!
sleep 1
out=$(taskset -c "$CLIENT_CPUS" wrk -t 1 -c 4 -d "${CG_SECONDS}s" -H "Authorization: $limited_key" \
  "http://127.0.0.1:$port/limited/1k")
kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
requests=$(awk '/ requests in / {print $1}' <<<"$out")
calls=$(awk '$NF == "total" {print $4}' "$dir/strace.txt")
printf "%-44s %14.1f %10d\n" "system calls/request (strace)" \
  "$(awk -v c="$calls" -v n="$requests" 'BEGIN {print (n > 0 ? c / n : 0)}')" "$requests"
echo "window at the end: $(redis-cli -p "$redis_port" ZCARD "$window") hits"
