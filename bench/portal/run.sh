#!/usr/bin/env bash
# Cost of the developer portal's pages in the real server: wrk on the anonymous home page, on a
# catalogue page of 20 entries and on the member home of a developer with five keys (each read
# from the gateways: nginx stands in for them, answering as a node answers from its cache),
# each against /hello in the same run (aim: at most 3x /hello's cost).
#
#   bash bench/portal/run.sh [seconds per run] [rounds] [connections]
#
# Each figure is the median of `rounds` runs taken in turns, as requests per second and as the
# server's CPU time per request (its user and system time over the run; Redis and the
# stand-in not counted). The server runs on SERVER_CPUS (default 0-1), wrk on CLIENT_CPUS
# (default 2-3) and the stand-in on GATEWAY_CPUS (default 6-7). ORV_BIN names a server binary
# and ORV_SEED the store seeding tool to use instead of building them.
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

# One run: "requests/s µs_of_server_CPU_per_request system_calls_per_request" (measure in
# bench/common.sh; no system calls counted without perf).
run() {
  local url=$1; shift
  local args=()
  for h in "$@"; do args+=(-H "$h"); done
  measure "$server" "$conns" "$url" "${args[@]}" | awk '{print $1, $3, $4}'
}

measure_setup
echo "member home, one request: $(curl -s -o /dev/null -w "%{time_total}" -H "$cookie" "$base/$org/member/") s" >&2
taskset -c "$client_cpus" wrk -t 2 -c "$conns" -d 1s "$base/hello" >/dev/null  # warm-up
declare -A rate cpu calls
pages=(hello home catalogue member)
for _ in $(seq "$rounds"); do
  for page in "${pages[@]}"; do
    case $page in
      hello) read -r r c k < <(run "$base/hello") ;;
      home) read -r r c k < <(run "$base/$org/") ;;
      catalogue) read -r r c k < <(run "$base/$org/apis/") ;;
      member) read -r r c k < <(run "$base/$org/member/" "$cookie") ;;
    esac
    rate[$page]+="$r "
    cpu[$page]+="$c "
    calls[$page]+="$k "
  done
done
med() { tr ' ' '\n' <<<"$1" | grep . | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
h=$(med "${rate[hello]}")
hc=$(med "${cpu[hello]}")
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); figures are medians of $rounds runs of ${seconds}s"
printf "%-36s %12s %10s %14s %10s %10s\n" route "requests/s" "hello/x" "server µs/req" "x/hello" "calls/req"
for page in "${pages[@]}"; do
  case $page in
    hello) label="GET /hello" ;;
    home) label="GET portal home (anonymous)" ;;
    catalogue) label="GET catalogue (20 entries)" ;;
    member) label="GET member home (5 keys, 5 calls)" ;;
  esac
  r=$(med "${rate[$page]}")
  c=$(med "${cpu[$page]}")
  printf "%-36s %12.0f %10s %14.2f %10s %10.2f\n" "$label" "$r" "$(ratio "$h" "$r")" "$c" \
    "$(ratio "$c" "$hc")" "$(med "${calls[$page]}")"
done
echo "(aim: each page at most 3x /hello's cost; server µs/req is the server's CPU time per request, which load on other CPUs disturbs less than the rate)"
