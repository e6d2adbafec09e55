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
source bench/portal/site.sh
portal_site_binaries
portal_site_prepare
(cd "$dir" && exec taskset -c "$server_cpus" "$server_bin" --conf "$dir/orv_analytics.conf" \
  >"$dir/server.log" 2>&1) &
server=$!
portal_site_sign_in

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
