#!/usr/bin/env bash
# Cost of the developer portal's pages in the real server: wrk on the anonymous home page and
# on a catalogue page of 20 entries, each against /hello in the same run (aim: at most 3x
# /hello's cost); beside them the member home of a developer with five keys, which reads each
# key from the gateways (a loopback stand-in here, so its own speed shows in that figure).
#
#   bash bench/portal/run.sh [seconds per run] [rounds] [connections]
#
# Each figure is the median of `rounds` runs taken in turns. The server runs on SERVER_CPUS
# (default 0-1) and wrk on CLIENT_CPUS (default 2-3). ORV_BIN names a server binary and
# ORV_SEED the store seeding tool to use instead of building them.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
rounds=${2:-3}
conns=${3:-32}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}

source bench/common.sh
if [[ -n ${ORV_BIN:-} && -n ${ORV_SEED:-} ]]; then
  server_bin=$(realpath "$ORV_BIN")
  seed_bin=$(realpath "$ORV_SEED")
else
  export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
    cmake --build build --target orv-analytics orv_portal_browser_seed >/dev/null
  server_bin=$PWD/build/orv-analytics
  seed_bin=build/tests/browser/orv_portal_browser_seed
fi

scratch_with_redis
gateway=""
stop_gateway() { if [[ -n $gateway ]]; then kill "$gateway" 2>/dev/null || true; fi; }
trap 'stop_gateway; scratch_with_redis_cleanup' EXIT

seeded=$("$seed_bin" "$dir/store" "${ENTRIES:-20}" 5)
org=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["org"])' <<<"$seeded")
policy=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["policy"])' <<<"$seeded")

python3 bench/portal/gateway_stand_in.py "$org" "$policy" >"$dir/gateway.port" &
gateway=$!
for _ in $(seq 100); do [[ -s $dir/gateway.port ]] && break; sleep 0.05; done
gateway_port=$(cat "$dir/gateway.port")

port=$(free_port)
cat >"$dir/orv_analytics.conf" <<CONF
{"listen_port": $port, "mongo_url": "embedded:$dir/store", "redis_host": "127.0.0.1",
 "redis_port": $redis_port, "admin_secret": "bench-portal-admin-secret",
 "portal_session_secret": "bench-portal-cookie-secret-of-36-chars",
 "orv_api_config": {"Host": "http://127.0.0.1", "Port": "$gateway_port", "Secret": "s"},
 "home_dir": "$PWD/home", "node_schema_path": "./schemas/orv_config.json", "page_size": 10}
CONF
(cd "$dir" && exec taskset -c "$server_cpus" "$server_bin" --conf "$dir/orv_analytics.conf" \
  >"$dir/server.log" 2>&1) &
server=$!
base="http://127.0.0.1:$port"
for _ in $(seq 600); do
  [[ $(curl -s -o /dev/null -w '%{http_code}' "$base/hello") == 200 ]] && break
  sleep 0.1
done
[[ $(curl -s -o /dev/null -w '%{http_code}' "$base/hello") == 200 ]] ||
  { echo "the server did not start" >&2; tail -20 "$dir/server.log" >&2; exit 1; }

# The developer's session: the log-in form's token and cookie, then the form posted.
jar="$dir/cookies"
token=$(curl -s -c "$jar" "$base/$org/login/" |
  sed -n 's/.*name="csrf_token" value="\([^"]*\)".*/\1/p' | head -1 | sed 's/&#43;/+/g; s/&#x2B;/+/g')
status=$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" -c "$jar" \
  --data-urlencode "csrf_token=$token" --data-urlencode "username=bench@example.com" \
  --data-urlencode "password=bench-pass-1" "$base/$org/login/")
[[ $status == 302 ]] || { echo "log-in answered $status" >&2; tail -20 "$dir/server.log" >&2; exit 1; }
session=$(awk -v name="${org}_portal" '$6 == name {print $7}' "$jar")
[[ -n $session ]] || { echo "no portal session cookie" >&2; exit 1; }
cookie="Cookie: ${org}_portal=$session"
for page in "$org/" "$org/apis/"; do
  [[ $(curl -s -o /dev/null -w '%{http_code}' "$base/$page") == 200 ]] ||
    { echo "$page does not answer 200" >&2; exit 1; }
done
member_page=$(curl -s -H "$cookie" "$base/$org/member/")
[[ $(grep -o 'class="key-id">[^<]*' <<<"$member_page" | sort -u | wc -l) == 5 ]] ||
  { echo "the member home does not list five keys" >&2; head -c 600 <<<"$member_page" >&2; tail -5 "$dir/server.log" >&2; exit 1; }

rps() {
  local url=$1; shift
  local args=(-t 2 -c "$conns" -d "${seconds}s")
  for h in "$@"; do args+=(-H "$h"); done
  taskset -c "$client_cpus" wrk "${args[@]}" "$url" | awk '/^Requests\/sec/ {print $2}'
}

echo "member home, one request: $(curl -s -o /dev/null -w "%{time_total}" -H "$cookie" "$base/$org/member/") s" >&2
taskset -c "$client_cpus" wrk -t 2 -c "$conns" -d 1s "$base/hello" >/dev/null  # warm-up
hello=(); home=(); catalogue=(); member=()
for _ in $(seq "$rounds"); do
  hello+=("$(rps "$base/hello")")
  home+=("$(rps "$base/$org/")")
  catalogue+=("$(rps "$base/$org/apis/")")
  member+=("$(rps "$base/$org/member/" "$cookie")")
done
h=$(printf "%s\n" "${hello[@]}" | median)
o=$(printf "%s\n" "${home[@]}" | median)
c=$(printf "%s\n" "${catalogue[@]}" | median)
m=$(printf "%s\n" "${member[@]}" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); figures are medians of $rounds runs of ${seconds}s"
printf "%-36s %12s %10s\n" route "requests/s" "hello/x"
printf "%-36s %12.0f %10s\n" "GET /hello" "$h" "1.00"
printf "%-36s %12.0f %10s\n" "GET portal home (anonymous)" "$o" "$(ratio "$h" "$o")"
printf "%-36s %12.0f %10s\n" "GET catalogue (20 entries)" "$c" "$(ratio "$h" "$c")"
printf "%-36s %12.0f %10s\n" "GET member home (5 keys, 5 calls)" "$m" "$(ratio "$h" "$m")"
echo "(aim for the home and catalogue pages: hello/x at most 3)"
