#!/usr/bin/env bash
# A usage answer over raw request records on the embedded store (default 1,000,000 records:
# 30 days, 100 APIs, 1,000 keys):
#   - the first (uncached) answer against the same $match/$group run directly through the
#     store interface (aim: at most 1.5x);
#   - the cached answer through the whole management-API chain against /hello, with wrk in
#     the same run (aim: at least 0.7x the requests per second of /hello), beside the bare
#     chain (an authenticated route answering "{}") that every management-API answer pays.
#
#   bash bench/analytics/run.sh [records] [seconds per run] [rounds] [connections]
# ORV_BIN names a server binary to measure instead of building orv_bench_analytics.
# Rates and the server's CPU time per request are medians of the rounds; the routes take turns.
set -euo pipefail
cd "$(dirname "$0")/../.."
records=${1:-1000000}
seconds=${2:-5}
rounds=${3:-3}
conns=${4:-32}
# The server and wrk on CPUs of their own (SERVER_CPUS, CLIENT_CPUS).
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}

source bench/common.sh
bench_server_bin orv_bench_analytics  # or the binary ORV_BIN names

scratch_with_redis

port=$(free_port)
ORV_LOGLEVEL=error taskset -c "$server_cpus" "$server_bin" "$dir/store" "$records" "$port" "$redis_port" \
  >"$dir/server.out" 2>"$dir/server.log" &
server=$!
await_server_key "$dir/server.log"
cat "$dir/server.log" >&2
awk '$1!="key"' "$dir/server.out"

base="http://127.0.0.1:$port"
usage="$base/api/usage/1/3/2020/30/3/2020?res=day&p=-1"
total="$base/api/usage/1/3/2020/30/3/2020"
# The first asking of each answer fills the result cache (and takes the pipeline's time).
for url in "$usage" "$total" "$base/api/language"; do
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: $key" "$url")
  [[ $status == 200 ]] || { echo "$url answered $status" >&2; exit 1; }
done

tick_us=$((1000000 / $(getconf CLK_TCK)))
# measure <url> [header]: requests per second of one wrk run and the server's CPU time per
# request in microseconds (steadier than rates on a shared machine); fails on any error answer
measure() {
  local url=$1; shift
  local args=(-t 2 -c "$conns" -d "${seconds}s") before after out
  for h in "$@"; do args+=(-H "$h"); done
  before=$(cpu_ticks "$server")
  out=$(taskset -c "$client_cpus" wrk "${args[@]}" "$url")
  after=$(cpu_ticks "$server")
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    echo "$out" >&2
    echo "failed requests against $url" >&2
    exit 1
  fi
  awk -v ticks=$((after - before)) -v tick_us="$tick_us" '
    / requests in / {n = $1} /^Requests\/sec:/ {r = $2}
    END {printf "%s %.1f\n", r, (n > 0 ? ticks * tick_us / n : 0)}' <<<"$out"
}
taskset -c "$client_cpus" wrk -t 2 -c "$conns" -d 1s "$base/hello" >/dev/null
names=("GET /hello" "GET /api/usage (cached, 30 days)" "GET /api/language (chain only)"
  "GET /api/usage (cached, one row)" "GET /hello (on the I/O thread)")
urls=("$base/hello" "$usage" "$base/api/language" "$total" "$base/hello?inline")
auth=("" "Authorization: $key" "Authorization: $key" "Authorization: $key" "")
declare -A rate cpu
for _ in $(seq "$rounds"); do
  for i in "${!urls[@]}"; do
    if [[ -n ${auth[$i]} ]]; then m=$(measure "${urls[$i]}" "${auth[$i]}"); else m=$(measure "${urls[$i]}"); fi
    rate[$i]+="${m% *} "; cpu[$i]+="${m#* } "
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); medians of $rounds runs of ${seconds}s, $conns connections"
printf "%-34s %12s %8s %9s %8s\n" route "requests/s" "x/hello" "x/inline" "µs/req"
h=$(tr ' ' '\n' <<<"${rate[0]}" | grep . | median)
hi=$(tr ' ' '\n' <<<"${rate[4]}" | grep . | median)
for i in "${!urls[@]}"; do
  r=$(tr ' ' '\n' <<<"${rate[$i]}" | grep . | median)
  c=$(tr ' ' '\n' <<<"${cpu[$i]}" | grep . | median)
  printf "%-34s %12.0f %8.2f %9.2f %8s\n" "${names[$i]}" "$r" \
    "$(awk -v a="$r" -v b="$h" 'BEGIN {print a / b}')" "$(awk -v a="$r" -v b="$hi" 'BEGIN {print a / b}')" "$c"
done
echo "(x/hello: against /hello served by a worker, as every other route here; x/inline: against"
echo " /hello answered on the I/O thread, as the dashboard answers it. µs/req: the server's CPU"
echo " time per request)"
