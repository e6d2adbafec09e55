#!/usr/bin/env bash
# Instructions per TLS handshake, counted by callgrind (user space; the kernel's share is not
# seen), of the test host and of nginx with edge.sh's set-up (EC P-256 certificate, TLS 1.2 and
# 1.3, a keyless 1 KiB GET proxied to an nginx upstream): the load-independent measure beside
# edge.sh's "TLS handshake per request" row. Rows: full handshakes (openssl s_time -new, no
# session offered: a certificate signature each) and wrk's new connection per request (each
# offers the session of the one before: TLS 1.3 resumptions with a fresh key exchange). nginx
# runs as one process (master_process off) under callgrind on the same CPUs.
#
#   bash bench/gateway/handshakes.sh [seconds]
#
# ORV_GATEWAY_HOST names the host binary (default build/.../orv-gateway-host); SERVER_CPUS
# (default 5-6), CLIENT_CPUS (default 7), UPSTREAM_CPUS (default 4). CG_KEEP=<dir> keeps the
# profiles.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
source bench/gateway/proxy_setup.sh
export CG_SECONDS=${1:-5}
export CLIENT_CPUS=${CLIENT_CPUS:-7}
server_cpus=${SERVER_CPUS:-5-6}
upstream_cpus=${UPSTREAM_CPUS:-4}
need_wrk_nginx
host_bin=$(realpath "${ORV_GATEWAY_HOST:-build/tests/support/gateway_host/orv-gateway-host}")

callgrind_scratch
start_upstream
nginx_cg="" ours_cg=""
trap 'kill $upstream_pid $nginx_cg $ours_cg 2>/dev/null || true; callgrind_cleanup' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/edge.key" \
  -out "$dir/edge.crt" -subj /CN=edge.test -days 2 2>/dev/null
write_gateway_config
python3 - "$dir" <<'PY'
import json, sys
d = sys.argv[1]
conf = json.load(open(d + "/gateway.conf"))
conf["disable_ports_whitelist"] = True
conf["http_server_options"] = {"use_ssl": True, "certificates": [
    {"domain_name": "edge.test", "cert_file": d + "/edge.crt", "key_file": d + "/edge.key"}]}
json.dump(conf, open(d + "/gateway.conf", "w"))
PY
ORV_LOGLEVEL=error callgrind_start "$dir" "$server_cpus" "$host_bin" --conf "$dir/gateway.conf"
for _ in $(seq 600); do grep -q '^listening on ' "$dir/server.out" 2>/dev/null && break; sleep 0.1; done
ours_port=$(awk '$1=="listening" {print $3}' "$dir/server.out")
[[ -n $ours_port ]] || { cat "$dir/callgrind.log" >&2; exit 1; }
ours_cg=$cg_pid ours_out=$cg_out

mkdir -p "$dir/ng/nginx"
nginx_port=$(free_port)
cat >"$dir/ng/nginx.conf" <<CONF
master_process off;
daemon off;
$([[ $(id -u) == 0 ]] && echo "user root;")
pid $dir/ng/nginx/nginx.pid;
error_log $dir/ng/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/ng/nginx/body;
  proxy_temp_path $dir/ng/nginx/proxy;
  fastcgi_temp_path $dir/ng/nginx/fastcgi;
  uwsgi_temp_path $dir/ng/nginx/uwsgi;
  scgi_temp_path $dir/ng/nginx/scgi;
$(nginx_proxy_server "$nginx_port ssl" "ssl_certificate $dir/edge.crt; ssl_certificate_key $dir/edge.key;
    ssl_protocols TLSv1.2 TLSv1.3; ssl_session_cache shared:edge:10m;
    keepalive_requests 1000000;")
}
CONF
taskset -c "$server_cpus" valgrind --tool=callgrind --instr-atstart=no \
  --callgrind-out-file="$dir/nginx.out" "$nginx_bin" -c "$dir/ng/nginx.conf" \
  -e "$dir/ng/nginx/error.log" >"$dir/nginx.log" 2>&1 &
nginx_cg=$!
for _ in $(seq 600); do curl -kfso /dev/null "https://127.0.0.1:$nginx_port/api/1k" && break; sleep 0.1; done
ours_suite=$(negotiated "$ours_port" edge.test)
nginx_suite=$(negotiated "$nginx_port" edge.test)
[[ $ours_suite == "$nginx_suite" && -n ${ours_suite// /} ]] ||
  { echo "TLS differs: ours '$ours_suite', nginx '$nginx_suite'" >&2; exit 1; }

# full_per_handshake <url>: "<instructions per connection> <connections>" of openssl s_time
# -new (a full handshake and one GET per connection) against the server under callgrind.
full_per_handshake() {
  local url=$1 n instructions address
  address=${url#https://}
  address=${address%%/*}
  callgrind_control -i on "$cg_pid" >/dev/null 2>&1
  taskset -c "$CLIENT_CPUS" openssl s_time -connect "$address" -new -time 1 -www /api/1k \
    >/dev/null 2>&1 || true
  rm -f "$cg_out".*
  callgrind_control -z "$cg_pid" >/dev/null 2>&1
  n=$(taskset -c "$CLIENT_CPUS" openssl s_time -connect "$address" -new -time "$CG_SECONDS" \
    -www /api/1k 2>/dev/null | awk '/connections in [0-9.]+s;/ {print $1; exit}')
  callgrind_control -d "$cg_pid" >/dev/null 2>&1
  instructions=$(cat "$cg_out".* | awk '/^summary:/ {s += $2} END {print s + 0}')
  awk -v i="$instructions" -v n="${n:-0}" 'BEGIN {printf "%.0f %d\n", (n > 0 ? i / n : 0), n}'
}
# row <label> <measure> [wrk options]: nginx's figure, ours and their ratio.
row() {
  local label=$1 measure=$2 th tn us un; shift 2
  cg_pid=$nginx_cg cg_out=$dir/nginx.out
  read -r th tn < <("$measure" "https://127.0.0.1:$nginx_port/api/1k" "$@")
  [[ -z ${CG_KEEP:-} ]] || { mkdir -p "$CG_KEEP"; cat "$cg_out".* >"$CG_KEEP/nginx_$measure.out"; }
  cg_pid=$ours_cg cg_out=$ours_out
  read -r us un < <("$measure" "https://127.0.0.1:$ours_port/api/1k" "$@")
  [[ -z ${CG_KEEP:-} ]] || cat "$cg_out".* >"$CG_KEEP/ours_$measure.out"
  printf "%-36s %12s %12s %6s %8s\n" "$label" "$th" "$us" \
    "$(awk -v a="$us" -v b="$th" 'BEGIN {printf "%.3f", (b > 0 ? a / b : 0)}')" "$tn/$un"
}
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); ${CG_SECONDS}s per row under callgrind; TLS: $ours_suite (both)"
printf "%-36s %12s %12s %6s %8s\n" "instructions per connection" nginx ours ratio "n ng/us"
row "full handshake + GET (s_time -new)" full_per_handshake
row "new connection per GET (wrk)" callgrind_per_request -H "Connection: close"
cg_pid=$ours_cg
echo "(ratio: ours against nginx, instructions; its inverse is the per-core ratio in user space;"
echo " the wrk row mixes resumptions with the full handshake of each connection's first)"
