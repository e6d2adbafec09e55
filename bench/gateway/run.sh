#!/usr/bin/env bash
# The gateway core: first the test host's liveness route against nginx answering `return 200`
# with the same body on the same CPUs (wrk, keep-alive, plain HTTP); then the proxy against
# nginx proxy_pass (upstream keep-alive) to the same upstream: a keyless 1 KiB GET at 1, 64 and
# 512 connections with p99, server CPU time and system calls per request, the same GET to a
# keyed API (standard auth token, session cached, rate limits and quotas off; nginx proxies it
# without any check) at 64 connections, a 1 MiB POST, the GET under a reload every 100 ms
# (failed requests counted); keyed GETs with the key's rate limit counted by the in-memory
# limiter (quota -1), with a quota counted in Redis as well, and with the rate counted in the
# Redis rolling window (a second node set up for it); a response-cache hit against nginx
# proxy_cache serving the same entry, a keyless GET with a URL rewrite and a header transform
# of the answer's Location against nginx's rewrite and proxy_redirect, a GET through a
# JavaScript pre hook and a virtual endpoint (against proxy_pass and `return 200`), and the
# keyless GET with our node's analytics on against nginx with its access log on; the TLS and
# TCP edge rows (bench/gateway/edge.sh); then the per-request figures of
# core_bench and match_bench. Each proxy row also tells how busy wrk's and the upstream's CPUs
# were: with one CPU for wrk, wrk is the limit of nginx's runs from 64 connections on, and the
# ratio of requests per second of server CPU time ("/core") is then the servers' comparison.
#
#   bash bench/gateway/run.sh [seconds] [connections] [rounds]
#
# SERVER_CPUS (default 0-1) are shared by both servers, CLIENT_CPUS (default 2-3) run wrk,
# UPSTREAM_CPUS (default 4-5) the upstream nginx both proxies forward to, REDIS_CPUS (default 6)
# the node's Redis.
# ORV_GATEWAY_HOST and ORV_GATEWAY_BENCH name binaries to measure instead of building them in
# build/. PROXY_ONLY=1 runs the GET rows alone (the keyless one at PROXY_CONNECTIONS, default
# "1 64 512", and the keyed one): a short hold of the CPUs while comparing two builds in turn.
# SHAPING_ONLY=1 runs the cache and the rewrite rows alone, JS_ONLY=1 the JavaScript rows alone;
# LIMITS_ONLY=1 the keyed GET and the rows of the key's rate limit (in-memory limiter, Redis
# quota) alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
connections=${2:-64}
rounds=${3:-3}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}
upstream_cpus=${UPSTREAM_CPUS:-4-5}

export REDIS_CPUS=${REDIS_CPUS:-6}
source bench/common.sh
source bench/gateway/proxy_setup.sh
need_wrk_nginx
shaping_only=${SHAPING_ONLY:-}
js_only=${JS_ONLY:-}
limits_only=${LIMITS_ONLY:-}
proxy_only=${PROXY_ONLY:-$shaping_only$js_only$limits_only}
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
# The cached API (its entry stays for the whole run) and the shaped one, beside the plain API.
cat >"$dir/apps/cached.json" <<JSON
{"api_id": "bench-cached", "name": "bench-cached", "use_keyless": true,
 "cache_options": {"enable_cache": true, "cache_all_safe_requests": true, "cache_timeout": 3600},
 "proxy": {"listen_path": "/cached/", "strip_listen_path": true,
           "target_url": "http://127.0.0.1:$upstream_port/"},
 "version_data": {"not_versioned": true, "versions": {"Default": {"name": "Default"}}}}
JSON
write_shaped_api
write_js_apis
write_limited_apis
# start_host <configuration> <name>: the test host on the server CPUs; sets server and ours_port.
start_host() {
  taskset -c "$server_cpus" "$host_bin" --conf "$1" >"$dir/$2.out" 2>"$dir/$2.log" &
  server=$!
  for _ in $(seq 200); do grep -q '^listening on ' "$dir/$2.out" 2>/dev/null && break; sleep 0.05; done
  ours_port=$(awk '$1=="listening" {print $3}' "$dir/$2.out")
  [[ -n $ours_port ]] || { cat "$dir/$2.log" >&2; exit 1; }
}
start_host "$dir/gateway.conf" host

body=$(curl -fs "http://127.0.0.1:$ours_port/hello")
nginx_port=$(free_port)
start_nginx "$dir" "$server_cpus" "$(cat <<SERVER
  server {
    listen 127.0.0.1:$nginx_port;
    location = /hello { default_type application/json; return 200 '$body'; }
    location /cached/ {
      proxy_pass http://up/;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_cache entries;
      proxy_cache_valid 200 1h;
    }
    location /shaped/ {
      rewrite ^/shaped/(.*)\$ /moved/\$1 break;
      proxy_pass http://up;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
      proxy_redirect http://127.0.0.1:$upstream_port/moved/ https://api.example/shaped/moved/;
    }
    location /api/ {
      proxy_pass http://up/;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
      client_max_body_size 8m;
    }
    location ~ ^/(keyed|limited|quota)/(.*)$ {
      proxy_pass http://up/\$2;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
    }
  }
  upstream up { server 127.0.0.1:$upstream_port; keepalive 512; }
  proxy_cache_path $dir/nginx-cache keys_zone=entries:1m;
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
# proxy_row <label> <connections> <path> [wrk options]; OURS_PATH names our path when it differs
proxy_row() {
  local label=$1 conns=$2 path=$3; shift 3
  local ours_path=${OURS_PATH:-$path}
  local their_pids="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
  local cols=(th_rate th_p99 th_cpu th_sys th_err th_cli th_up
              us_rate us_p99 us_cpu us_sys us_err us_cli us_up) m i c
  for c in "${cols[@]}"; do eval "$c=()"; done
  for _ in $(seq "$rounds"); do
    read -r -a m < <(measure "$their_pids" "$conns" "http://127.0.0.1:$nginx_port$path" "$@")
    th_rate+=("${m[0]}"); th_p99+=("${m[1]}"); th_cpu+=("${m[2]}"); th_sys+=("${m[3]}"); th_err+=("${m[4]}")
    th_cli+=("${m[5]}"); th_up+=("${m[6]}")
    read -r -a m < <(measure "$server" "$conns" "http://127.0.0.1:$ours_port$ours_path" "$@")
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
# JavaScript: a keyless GET through one pre hook against nginx proxy_pass, and a virtual
# endpoint against nginx's `return 200`.
js_rows() {
  OURS_PATH=/jspre/1k proxy_row "GET 1 KiB, JS pre hook, c=64" 64 /api/1k
  OURS_PATH=/virtual/hello proxy_row "virtual endpoint, c=64" 64 /hello
}
echo
printf "%-26s %10s %10s %6s %6s %8s %8s %8s %8s %6s %6s %5s %5s %9s %9s\n" "proxy" "nginx r/s" "ours r/s" \
  ratio "/core" "nginx99" "ours99" "nginx µs" "ours µs" "ng/r" "ours/r" "ng-e" "ou-e" "wrk CPU" "up CPU"
if [[ -n $js_only ]]; then
  js_rows
  exit 0
fi
# The key's rate limit (nginx forwards without looking at the key).
limit_rows() {
  proxy_row "keyed, in-memory limiter" 64 /limited/1k -H "Authorization: $limited_key"
  proxy_row "keyed, Redis quota" 64 /quota/1k -H "Authorization: $quota_key"
}
if [[ -z $shaping_only ]]; then
  if [[ -z $limits_only ]]; then
    for conns in $proxy_connections; do proxy_row "GET 1 KiB, c=$conns" "$conns" /api/1k; done
  fi
  proxy_row "GET 1 KiB, keyed, c=64" 64 /keyed/1k -H "Authorization: $bench_key"
fi
if [[ -n $limits_only ]]; then
  limit_rows
  exit 0
fi
[[ -z $proxy_only || -n $shaping_only ]] || exit 0
# Both caches hold the entry before they are measured: every measured request is a hit.
curl -fso /dev/null "http://127.0.0.1:$nginx_port/cached/1k"
curl -fso /dev/null "http://127.0.0.1:$ours_port/cached/1k"
for _ in $(seq 100); do
  curl -fsI "http://127.0.0.1:$ours_port/cached/1k" | grep -qi '^x-orv-cached-response: 1' && break
  sleep 0.05
done
proxy_row "cache hit 1 KiB, c=64" 64 /cached/1k
proxy_row "rewrite+Location, c=64" 64 /shaped/x
[[ -z $shaping_only ]] || exit 0
limit_rows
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
js_rows

# The Redis rolling window is the node's choice (enable_redis_rolling_limiter): a second node.
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
sed 's/^{/{"enable_redis_rolling_limiter": true, /' "$dir/gateway.conf" >"$dir/window.conf"
start_host "$dir/window.conf" window
proxy_row "keyed, Redis rolling window" 64 /limited/1k -H "Authorization: $limited_key"

# Keyless with analytics on, against nginx writing its access log: our node records every
# request (its writers encode the records and append them to Redis; the list is emptied every
# 0.5 s, as the pump into the analytics store would), nginx writes one log line per request.
kill "$server"; wait "$server" 2>/dev/null || true
sed 's/^{"listen_address"/{"enable_analytics": true, "listen_address"/' "$dir/gateway.conf" \
  >"$dir/analytics.conf"
taskset -c "$server_cpus" "$host_bin" --conf "$dir/analytics.conf" >"$dir/analytics.out" \
  2>"$dir/analytics.log" &
server=$!
for _ in $(seq 200); do grep -q '^listening on ' "$dir/analytics.out" 2>/dev/null && break; sleep 0.05; done
ours_port=$(awk '$1=="listening" {print $3}' "$dir/analytics.out")
[[ -n $ours_port ]] || { cat "$dir/analytics.log" >&2; exit 1; }
kill "$front_nginx_pid"; wait "$front_nginx_pid" 2>/dev/null || true
nginx_port=$(free_port)
start_nginx "$dir/logged" "$server_cpus" \
  "$(nginx_proxy_server "$nginx_port" "access_log $dir/logged/access.log;")"
front_nginx_pid=$nginx_pid
for _ in $(seq 200); do curl -fso /dev/null "http://127.0.0.1:$nginx_port/api/1k" && break; sleep 0.05; done
( while kill -0 "$server" 2>/dev/null; do
    redis-cli -p "$redis_port" DEL orv-system-analytics >/dev/null; sleep 0.5
  done ) &
pump=$!
proxy_row "GET 1 KiB, analytics+log, c=64" 64 /api/1k
kill "$pump" 2>/dev/null || true
echo "(/core: requests per second of server CPU time, ours against nginx's; 99: p99 latency in ms;"
echo " µs: server CPU time per request; /r: system calls per request; -e: failed requests, non-2xx"
echo " answers and socket errors; wrk CPU, up CPU: how busy wrk's and the upstream's CPUs were,"
echo " nginx's run/ours, 0 to 1: near 1 the rate ratio measures them, and /core is the server's)"
kill "$nginx_pid" "$upstream_pid" 2>/dev/null || true
wait "$nginx_pid" "$upstream_pid" 2>/dev/null || true

# The TLS and TCP edge rows, with a host and nginx instances of their own.
echo
ORV_GATEWAY_HOST="$host_bin" bash bench/gateway/edge.sh "$seconds" "$rounds"

ORV_LOGLEVEL=error "$bench_bin" --benchmark_min_time=0.2
ORV_LOGLEVEL=error "$match_bin" --benchmark_min_time=0.2
