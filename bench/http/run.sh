#!/usr/bin/env bash
# Throughput of the dashboard's HTTP front against nginx on the same machine in the same run:
# wrk against the health check (/hello) and against a static file of the web client, with
# nginx answering the same paths with the same bytes and headers, over HTTP and over HTTPS
# (keep-alive), and the rate of full TLS handshakes (a new connection for every request).
# Prints requests per second of both and the ours/nginx ratios, with each server's CPU time and
# system calls per request.
#
#   bash bench/http/run.sh [seconds] [connections] [rounds]
#
# ORV_BIN names a server binary to measure instead of building build/orv-analytics (to
# compare a change with the binary from before it); SERVER_PRELOAD a library preloaded into
# our server alone (an allocator, say). Over HTTPS both servers use one ECDSA P-256
# certificate and the protocol and cipher suite that OpenSSL's defaults settle on; the script
# checks that both negotiate the same ones and prints them.
#
# Both servers get the same CPUs (SERVER_CPUS, default 0-1; nginx with one worker per CPU,
# ours with its usual I/O threads and handler pool) and wrk runs on others (CLIENT_CPUS,
# default 2-3), so that the client does not take the servers' time. Each figure is the median
# of `rounds` runs; the servers take turns so that a change in machine load hits both.
# Installs wrk and nginx when they are missing (nginx is only run here, on a loopback port,
# from a configuration of its own; the package's own service is not started).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
connections=${2:-64}
rounds=${3:-3}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}

source bench/common.sh
need_wrk_nginx

if [[ -n ${ORV_BIN:-} ]]; then
  server_bin=$(realpath "$ORV_BIN")
else
  bash scripts/setup >/dev/null
  export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
    cmake --build build --target orv-analytics >/dev/null
  server_bin=$PWD/build/orv-analytics
fi

dir=$(mktemp -d)
chmod 755 "$dir"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

# wait_for <url base>
wait_for() {
  for _ in $(seq 200); do curl -kfso /dev/null "$1/hello" && return; sleep 0.05; done
  echo "server at $1 did not answer" >&2
  exit 1
}

# One certificate for both servers' HTTPS listeners.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=localhost -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1

# Ours: the sample configuration on the embedded store in the temporary directory; a second
# process with the same configuration speaks HTTPS (the server has one listener).
# start_ours <name> <port> <use_ssl>
start_ours() {
  local conf="$dir/$1.conf"
  write_dashboard_conf "$conf" "$2" "$dir" "$3"
  (cd "$dir" && exec env ${SERVER_PRELOAD:+LD_PRELOAD=$SERVER_PRELOAD} \
    taskset -c "$server_cpus" "$server_bin" --conf "$conf" >"$dir/$1.log" 2>&1) &
  pids+=($!)
}
ours_port=$(free_port)
start_ours ours "$ours_port" false
ours_pid=${pids[-1]}
wait_for "http://127.0.0.1:$ours_port"
ours_tls_port=$(free_port)
start_ours ours-tls "$ours_tls_port" true
ours_tls_pid=${pids[-1]}
wait_for "https://127.0.0.1:$ours_tls_port"

static=/assets/app.36dfb63d4866abba6f2b.js
mkdir -p "$dir/root/assets"
curl -fs "http://127.0.0.1:$ours_port$static" -o "$dir/root$static"

# nginx: the same status, body and headers for /hello, the same bytes for the static file.
nginx_port=$(free_port)
nginx_tls_port=$(free_port)
start_nginx "$dir" "$server_cpus" "$(cat <<SERVER
  server {
    types { text/javascript js; }
    listen 127.0.0.1:$nginx_port;
    listen 127.0.0.1:$nginx_tls_port ssl;
    ssl_certificate $dir/cert.pem;
    ssl_certificate_key $dir/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache off;
    ssl_session_tickets off;
    add_header X-Frame-Options DENY always;
    add_header Strict-Transport-Security "max-age=63072000; includeSubDomains" always;
    add_header X-Content-Type-Options nosniff always;
    add_header Access-Control-Allow-Credentials true always;
    location = /hello {
      add_header X-Frame-Options DENY always;
      add_header Strict-Transport-Security "max-age=63072000; includeSubDomains" always;
      add_header X-Content-Type-Options nosniff always;
      add_header Access-Control-Allow-Credentials true always;
      add_header Cache-Control "no-store, no-cache, private" always;
      default_type "text/plain; charset=utf-8";
      return 200 '{"status": "ok"}';
    }
    location / { root $dir/root; }
  }
SERVER
)"
pids+=("$nginx_pid")
wait_for "http://127.0.0.1:$nginx_port"

for path in /hello "$static"; do
  cmp -s <(curl -fs "http://127.0.0.1:$ours_port$path") <(curl -fs "http://127.0.0.1:$nginx_port$path") ||
    { echo "the two servers answer $path differently" >&2; exit 1; }
  cmp -s <(curl -kfs "https://127.0.0.1:$ours_tls_port$path") \
    <(curl -kfs "https://127.0.0.1:$nginx_tls_port$path") ||
    { echo "the two servers answer $path differently over HTTPS" >&2; exit 1; }
done

ours_suite=$(negotiated "$ours_tls_port")
nginx_suite=$(negotiated "$nginx_tls_port")
[[ $ours_suite == "$nginx_suite" && -n ${ours_suite// /} ]] ||
  { echo "TLS differs: ours '$ours_suite', nginx '$nginx_suite'" >&2; exit 1; }
echo "HTTPS: ECDSA P-256 certificate, $ours_suite (both)"

# The servers' system calls are counted too when perf may count them: like the CPU time, the
# count per request does not change with the machine's load. Without perf the column shows 0.
measure_setup

# row <label> <nginx url> <our url> <our pid> [wrk options]
row() {
  local label=$1 theirs=$2 ours=$3 our_pid=$4; shift 4
  local their_pids
  their_pids="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
  local th_rate=() th_cpu=() th_sys=() us_rate=() us_cpu=() us_sys=() m
  for _ in $(seq "$rounds"); do
    read -r -a m < <(measure "$their_pids" "$connections" "$theirs" "$@")
    th_rate+=("${m[0]}"); th_cpu+=("${m[2]}"); th_sys+=("${m[3]}")
    read -r -a m < <(measure "$our_pid" "$connections" "$ours" "$@")
    us_rate+=("${m[0]}"); us_cpu+=("${m[2]}"); us_sys+=("${m[3]}")
  done
  local th us thc usc ths uss
  th=$(printf "%s\n" "${th_rate[@]}" | median)
  us=$(printf "%s\n" "${us_rate[@]}" | median)
  thc=$(printf "%s\n" "${th_cpu[@]}" | median)
  usc=$(printf "%s\n" "${us_cpu[@]}" | median)
  ths=$(printf "%s\n" "${th_sys[@]}" | median)
  uss=$(printf "%s\n" "${us_sys[@]}" | median)
  printf "%-34s %12.0f %12.0f %7.2f %9.1f %9.1f %7.2f %7.2f %7.2f\n" "$label" "$th" "$us" \
    "$(awk -v a="$us" -v b="$th" 'BEGIN {print (b > 0 ? a / b : 0)}')" "$thc" "$usc" \
    "$(awk -v a="$usc" -v b="$thc" 'BEGIN {print (a > 0 ? b / a : 0)}')" "$ths" "$uss"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); figures are medians of $rounds runs of ${seconds}s"
printf "%-34s %12s %12s %7s %9s %9s %7s %7s %7s\n" path "nginx req/s" "ours req/s" ratio \
  "nginx µs" "ours µs" "cpu" "nginx/r" "ours/r"
for path in /hello "$static"; do
  row "$path" "http://127.0.0.1:$nginx_port$path" "http://127.0.0.1:$ours_port$path" "$ours_pid"
done
for path in /hello "$static"; do
  row "https $path" "https://127.0.0.1:$nginx_tls_port$path" \
    "https://127.0.0.1:$ours_tls_port$path" "$ours_tls_pid"
done
# Every request on a new connection: the rate of full handshakes (neither side resumes).
row "https handshakes (/hello, close)" "https://127.0.0.1:$nginx_tls_port/hello" \
  "https://127.0.0.1:$ours_tls_port/hello" "$ours_tls_pid" -H "Connection: close"
echo "(µs: server CPU time per request; cpu: nginx µs / ours µs, above 1 when ours spends less;"
echo " /r: the server's system calls per request)"
