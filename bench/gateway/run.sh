#!/usr/bin/env bash
# The gateway core: first the test host's liveness route against nginx answering `return 200`
# with the same body on the same CPUs (wrk, keep-alive, plain HTTP); then the proxy against
# nginx proxy_pass (upstream keep-alive) to the same upstream: a keyless 1 KiB GET at 1, 64 and
# 512 connections with p99, server CPU time and system calls per request, the same GET to a
# keyed API (standard auth token, session cached, rate limits and quotas off; nginx proxies it
# without any check) at 64 connections, a 1 MiB POST, and the GET under a reload every 100 ms
# (failed requests counted); then the per-request figures of
# core_bench and match_bench. Each proxy row also tells how busy wrk's and the upstream's CPUs
# were: with one CPU for wrk, wrk is the limit of nginx's runs from 64 connections on, and the
# ratio of requests per second of server CPU time ("/core") is then the servers' comparison.
#
#   bash bench/gateway/run.sh [seconds] [connections] [rounds]
#
# SERVER_CPUS (default 0-1) are shared by both servers, CLIENT_CPUS (default 2-3) run wrk,
# UPSTREAM_CPUS (default 4-5) the upstream nginx both proxies forward to.
# ORV_GATEWAY_HOST and ORV_GATEWAY_BENCH name binaries to measure instead of building them in
# build/. PROXY_ONLY=1 runs the GET rows alone (the keyless one at PROXY_CONNECTIONS, default
# "1 64 512", and the keyed one): a short hold of the CPUs while comparing two builds in turn.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
connections=${2:-64}
rounds=${3:-3}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}
upstream_cpus=${UPSTREAM_CPUS:-4-5}

source bench/common.sh
source bench/gateway/proxy_setup.sh
need_wrk_nginx
proxy_only=${PROXY_ONLY:-}
proxy_connections=${PROXY_CONNECTIONS:-1 64 512}
if [[ -z ${ORV_GATEWAY_HOST:-} || ( -z ${ORV_GATEWAY_BENCH:-} && -z $proxy_only ) ]]; then
  export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=ON >/dev/null
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
    cmake --build build --target orv-gateway-host orv_bench_gateway orv_bench_gateway_match >/dev/null
fi
host_bin=$(realpath "${ORV_GATEWAY_HOST:-build/tests/support/gateway_host/orv-gateway-host}")
if [[ -z $proxy_only ]]; then
  bench_bin=$(realpath "${ORV_GATEWAY_BENCH:-build/bench/gateway/orv_bench_gateway}")
  match_bin=$(realpath "${ORV_GATEWAY_MATCH_BENCH:-build/bench/gateway/orv_bench_gateway_match}")
fi

scratch_with_redis
start_upstream
# Both nginx instances go with the scratch folder, also when a measurement ends the script.
front_nginx_pid=""
trap 'kill $upstream_pid $front_nginx_pid 2>/dev/null || true; scratch_with_redis_cleanup' EXIT
write_gateway_config
write_keyed_api
taskset -c "$server_cpus" "$host_bin" --conf "$dir/gateway.conf" >"$dir/host.out" 2>"$dir/host.log" &
server=$!
for _ in $(seq 200); do grep -q '^listening on ' "$dir/host.out" 2>/dev/null && break; sleep 0.05; done
ours_port=$(awk '$1=="listening" {print $3}' "$dir/host.out")
[[ -n $ours_port ]] || { cat "$dir/host.log" >&2; exit 1; }

body=$(curl -fs "http://127.0.0.1:$ours_port/hello")
nginx_port=$(free_port)
start_nginx "$dir" "$server_cpus" "$(cat <<SERVER
  server {
    listen 127.0.0.1:$nginx_port;
    location = /hello { default_type application/json; return 200 '$body'; }
    location /api/ {
      proxy_pass http://up/;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
      client_max_body_size 8m;
    }
    location /keyed/ {
      proxy_pass http://up/;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
    }
  }
  upstream up { server 127.0.0.1:$upstream_port; keepalive 512; }
SERVER
)"
front_nginx_pid=$nginx_pid
for _ in $(seq 200); do curl -fso /dev/null "http://127.0.0.1:$nginx_port/hello" && break; sleep 0.05; done

rate() {
  taskset -c "$client_cpus" wrk -t 2 -c "$connections" -d "${seconds}s" "$1" |
    awk '/^Requests\/sec:/ {print $2}'
}
ours=(); theirs=()
for _ in $(seq "$([[ -n $proxy_only ]] && echo 0 || echo "$rounds")"); do
  theirs+=("$(rate "http://127.0.0.1:$nginx_port/hello")")
  ours+=("$(rate "http://127.0.0.1:$ours_port/hello")")
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); medians of $rounds runs of ${seconds}s"
if [[ -z $proxy_only ]]; then
  th=$(printf "%s\n" "${theirs[@]}" | median)
  us=$(printf "%s\n" "${ours[@]}" | median)
  printf "%-20s %12s %12s %7s\n" path "nginx req/s" "ours req/s" ratio
  printf "%-20s %12.0f %12.0f %7.2f\n" /hello "$th" "$us" "$(awk -v a="$us" -v b="$th" 'BEGIN {print (b > 0 ? a / b : 0)}')"
fi

# The proxy against nginx proxy_pass: rate, p99, server CPU time and system calls per request.
measure_setup
# proxy_row <label> <connections> <path> [wrk options]
proxy_row() {
  local label=$1 conns=$2 path=$3; shift 3
  local their_pids="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
  local cols=(th_rate th_p99 th_cpu th_sys th_err th_cli th_up
              us_rate us_p99 us_cpu us_sys us_err us_cli us_up) m i c
  for c in "${cols[@]}"; do eval "$c=()"; done
  for _ in $(seq "$rounds"); do
    read -r -a m < <(measure "$their_pids" "$conns" "http://127.0.0.1:$nginx_port$path" "$@")
    th_rate+=("${m[0]}"); th_p99+=("${m[1]}"); th_cpu+=("${m[2]}"); th_sys+=("${m[3]}"); th_err+=("${m[4]}")
    th_cli+=("${m[5]}"); th_up+=("${m[6]}")
    read -r -a m < <(measure "$server" "$conns" "http://127.0.0.1:$ours_port$path" "$@")
    us_rate+=("${m[0]}"); us_p99+=("${m[1]}"); us_cpu+=("${m[2]}"); us_sys+=("${m[3]}"); us_err+=("${m[4]}")
    us_cli+=("${m[5]}"); us_up+=("${m[6]}")
  done
  local out=()
  for c in "${cols[@]}"; do eval "out+=(\$(printf '%s\n' \"\${$c[@]}\" | median))"; done
  printf "%-26s %10.0f %10.0f %6.2f %6.2f %8.2f %8.2f %8.1f %8.1f %6.1f %6.1f %5d %5d %4.2f/%4.2f %4.2f/%4.2f\n" \
    "$label" "${out[0]}" "${out[7]}" \
    "$(awk -v a="${out[7]}" -v b="${out[0]}" 'BEGIN {print (b > 0 ? a / b : 0)}')" \
    "$(awk -v a="${out[9]}" -v b="${out[2]}" 'BEGIN {print (a > 0 ? b / a : 0)}')" \
    "${out[1]}" "${out[8]}" "${out[2]}" "${out[9]}" "${out[3]}" "${out[10]}" "${out[4]}" "${out[11]}" \
    "${out[5]}" "${out[12]}" "${out[6]}" "${out[13]}"
}
echo
printf "%-26s %10s %10s %6s %6s %8s %8s %8s %8s %6s %6s %5s %5s %9s %9s\n" "proxy" "nginx r/s" "ours r/s" \
  ratio "/core" "nginx99" "ours99" "nginx µs" "ours µs" "ng/r" "ours/r" "ng-e" "ou-e" "wrk CPU" "up CPU"
for conns in $proxy_connections; do proxy_row "GET 1 KiB, c=$conns" "$conns" /api/1k; done
proxy_row "GET 1 KiB, keyed, c=64" 64 /keyed/1k -H "Authorization: $bench_key"
[[ -z $proxy_only ]] || exit 0
# Our node reloads every 100 ms while the GET runs (nginx, not reloaded, is the baseline: its
# workers would change under the CPU and system-call counts).
( while kill -0 "$server" 2>/dev/null; do kill -HUP "$server" 2>/dev/null; sleep 0.1; done ) &
reloader=$!
proxy_row "GET 1 KiB, reload/100ms" 64 /api/1k
kill "$reloader" 2>/dev/null || true
cat >"$dir/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = string.rep("p", 1024 * 1024)
wrk.headers["Content-Type"] = "application/octet-stream"
LUA
proxy_row "POST 1 MiB, c=16" 16 /api/post -s "$dir/post.lua"
echo "(/core: requests per second of server CPU time, ours against nginx's; 99: p99 latency in ms;"
echo " µs: server CPU time per request; /r: system calls per request; -e: failed requests, non-2xx"
echo " answers and socket errors; wrk CPU, up CPU: how busy wrk's and the upstream's CPUs were,"
echo " nginx's run/ours, 0 to 1: near 1 the rate ratio measures them, and /core is the server's)"
kill "$nginx_pid" "$upstream_pid" 2>/dev/null || true
wait "$nginx_pid" "$upstream_pid" 2>/dev/null || true

ORV_LOGLEVEL=error "$bench_bin" --benchmark_min_time=0.2
ORV_LOGLEVEL=error "$match_bin" --benchmark_min_time=0.2
