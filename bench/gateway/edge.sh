#!/usr/bin/env bash
# The gateway's TLS and TCP edge against nginx with the same certificate (EC P-256) and the
# same protocol and suite (checked: nginx 1.22 offers no TLS 1.3 unless told to, and a TLS 1.2
# session resumed from a ticket costs no key exchange), on the same CPUs: a keyless 1 KiB GET
# over TLS with keep-alive (both proxying to the same nginx upstream), handshakes per second (a
# new connection per request; wrk offers each connection the session of the one before, so
# under TLS 1.3 these are resumptions with a fresh key exchange, no certificate signature),
# whether a session is resumed, and TCP throughput (1 MiB POSTs) through our "tcp" API against
# nginx's stream proxy. Rows as in run.sh: rate, its ratio, requests per second of
# server CPU time against nginx's (/core), server CPU time and system calls per request.
#
#   bash bench/gateway/edge.sh [seconds] [rounds]
#
# SERVER_CPUS (default 0-1), CLIENT_CPUS (2-3), UPSTREAM_CPUS (4-5); ORV_GATEWAY_HOST names a
# host binary to measure instead of building it in build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
rounds=${2:-3}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}
upstream_cpus=${UPSTREAM_CPUS:-4-5}

source bench/common.sh
source bench/gateway/proxy_setup.sh
need_wrk_nginx
stream_module=""
for candidate in /usr/lib/nginx/modules/ngx_stream_module.so /usr/share/nginx/modules/ngx_stream_module.so; do
  [[ -f $candidate ]] && stream_module=$candidate && break
done
if [[ -z ${ORV_GATEWAY_HOST:-} ]]; then
  export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=ON >/dev/null
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
    cmake --build build --target orv-gateway-host >/dev/null
fi
host_bin=$(realpath "${ORV_GATEWAY_HOST:-build/tests/support/gateway_host/orv-gateway-host}")

scratch_with_redis
start_upstream
front_nginx_pid=""
trap 'kill $upstream_pid $front_nginx_pid 2>/dev/null || true; scratch_with_redis_cleanup' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/edge.key" \
  -out "$dir/edge.crt" -subj /CN=edge.test -days 2 2>/dev/null
write_gateway_config
ours_tcp=$(free_port)
cat >"$dir/apps/tcp.json" <<JSON
{"api_id": "tcp", "name": "tcp", "protocol": "tcp", "listen_port": $ours_tcp,
 "proxy": {"target_url": "tcp://127.0.0.1:$upstream_port"},
 "version_data": {"not_versioned": true, "versions": {"Default": {"name": "Default"}}}}
JSON
python3 - "$dir" <<'PY'
import json, sys
d = sys.argv[1]
conf = json.load(open(d + "/gateway.conf"))
conf["disable_ports_whitelist"] = True
conf["http_server_options"] = {"use_ssl": True, "certificates": [
    {"domain_name": "edge.test", "cert_file": d + "/edge.crt", "key_file": d + "/edge.key"}]}
json.dump(conf, open(d + "/gateway.conf", "w"))
PY
taskset -c "$server_cpus" "$host_bin" --conf "$dir/gateway.conf" >"$dir/host.out" 2>"$dir/host.log" &
server=$!
for _ in $(seq 200); do grep -q '^listening on ' "$dir/host.out" 2>/dev/null && break; sleep 0.05; done
ours_port=$(awk '$1=="listening" {print $3}' "$dir/host.out")
[[ -n $ours_port ]] || { cat "$dir/host.log" >&2; exit 1; }

# nginx: TLS in front of the same upstream, and (with the stream module) a TCP proxy to it.
nginx_port=$(free_port)
nginx_tcp=$(free_port)
load_stream="" stream=""
if [[ -n $stream_module ]]; then
  load_stream="load_module $stream_module;"
  stream="stream { server { listen 127.0.0.1:$nginx_tcp; proxy_pass 127.0.0.1:$upstream_port; } }"
fi
mkdir -p "$dir/front"
start_nginx "$dir/front" "$server_cpus" "$(nginx_proxy_server "$nginx_port ssl" \
  "ssl_certificate $dir/edge.crt; ssl_certificate_key $dir/edge.key;
    ssl_protocols TLSv1.2 TLSv1.3; ssl_session_cache shared:edge:10m;
    keepalive_requests 1000000;")" "$load_stream" "$stream"
front_nginx_pid=$nginx_pid
for _ in $(seq 200); do curl -kfso /dev/null "https://127.0.0.1:$nginx_port/api/1k" && break; sleep 0.05; done
ours_suite=$(negotiated "$ours_port" edge.test)
nginx_suite=$(negotiated "$nginx_port" edge.test)
[[ $ours_suite == "$nginx_suite" && -n ${ours_suite// /} ]] ||
  { echo "TLS differs: ours '$ours_suite', nginx '$nginx_suite'" >&2; exit 1; }

measure_setup
# edge_row <label> <connections> <our url> <nginx url> [wrk options]
edge_row() {
  local label=$1 conns=$2 ours_url=$3 theirs_url=$4; shift 4
  local their_pids="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
  local th_rate=() th_cpu=() th_sys=() th_err=() us_rate=() us_cpu=() us_sys=() us_err=() m
  for _ in $(seq "$rounds"); do
    read -r -a m < <(measure "$their_pids" "$conns" "$theirs_url" "$@")
    th_rate+=("${m[0]}"); th_cpu+=("${m[2]}"); th_sys+=("${m[3]}"); th_err+=("${m[4]}")
    read -r -a m < <(measure "$server" "$conns" "$ours_url" "$@")
    us_rate+=("${m[0]}"); us_cpu+=("${m[2]}"); us_sys+=("${m[3]}"); us_err+=("${m[4]}")
  done
  local tr tc ts te ur uc us ue
  tr=$(printf '%s\n' "${th_rate[@]}" | median); tc=$(printf '%s\n' "${th_cpu[@]}" | median)
  ts=$(printf '%s\n' "${th_sys[@]}" | median); te=$(printf '%s\n' "${th_err[@]}" | median)
  ur=$(printf '%s\n' "${us_rate[@]}" | median); uc=$(printf '%s\n' "${us_cpu[@]}" | median)
  us=$(printf '%s\n' "${us_sys[@]}" | median); ue=$(printf '%s\n' "${us_err[@]}" | median)
  printf "%-30s %10.0f %10.0f %6.2f %6.2f %8.1f %8.1f %6.1f %6.1f %5d %5d\n" "$label" "$tr" "$ur" \
    "$(awk -v a="$ur" -v b="$tr" 'BEGIN {print (b > 0 ? a / b : 0)}')" \
    "$(awk -v a="$uc" -v b="$tc" 'BEGIN {print (a > 0 ? b / a : 0)}')" "$tc" "$uc" "$ts" "$us" "$te" "$ue"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); medians of $rounds runs of ${seconds}s; TLS: $ours_suite (both)"
printf "%-30s %10s %10s %6s %6s %8s %8s %6s %6s %5s %5s\n" edge "nginx r/s" "ours r/s" ratio /core \
  "nginx µs" "ours µs" "ng/r" "ours/r" ng-e ou-e
edge_row "TLS GET 1 KiB keep-alive c=64" 64 "https://127.0.0.1:$ours_port/api/1k" \
  "https://127.0.0.1:$nginx_port/api/1k"
edge_row "TLS handshake per request c=32" 32 "https://127.0.0.1:$ours_port/api/1k" \
  "https://127.0.0.1:$nginx_port/api/1k" -H "Connection: close"
# resumed <port> <version option>: how many of 5 new connections resumed the session of a first
# one. That one asks for a page and is kept open a moment: a TLS 1.3 server sends its tickets
# after the handshake, which s_client -reconnect never waits for (it counted 0 for both).
resumed() {
  local session="$dir/session$1$2.pem" n=0
  printf 'GET /api/1k HTTP/1.1\r\nHost: edge.test\r\n\r\n' |
    timeout 2 openssl s_client -connect "127.0.0.1:$1" -servername edge.test "$2" -ign_eof \
      -sess_out "$session" >/dev/null 2>&1 || true
  for _ in 1 2 3 4 5; do
    if echo | openssl s_client -connect "127.0.0.1:$1" -servername edge.test "$2" \
      -sess_in "$session" 2>/dev/null | grep -q '^Reused'; then
      n=$((n + 1))
    fi
  done
  echo "$n"
}
for version in -tls1_2 -tls1_3; do
  echo "session resumption ${version#-}, of 5 new connections: nginx $(resumed "$nginx_port" "$version")," \
    "ours $(resumed "$ours_port" "$version")"
done
if [[ -n $stream_module ]]; then
  cat >"$dir/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = string.rep("p", 1024 * 1024)
wrk.headers["Content-Type"] = "application/octet-stream"
LUA
  edge_row "TCP proxy POST 1 MiB c=16" 16 "http://127.0.0.1:$ours_tcp/post" \
    "http://127.0.0.1:$nginx_tcp/post" -s "$dir/post.lua"
  edge_row "TCP proxy GET 1 KiB c=64" 64 "http://127.0.0.1:$ours_tcp/x" "http://127.0.0.1:$nginx_tcp/x"
else
  echo "TCP rows left out: this nginx has no stream module"
fi
echo "(/core: requests per second of server CPU time, ours against nginx's; µs: server CPU time"
echo " per request; /r: system calls per request; -e: failed requests)"
