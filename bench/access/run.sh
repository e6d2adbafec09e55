#!/usr/bin/env bash
# Cost of the management API's access chain: wrk on an authenticated GET of a small answer
# (token from the header, session from Redis, permission table, session renewal, CSRF step;
# audit off) against the bare health check /hello, in one server process, in the same run.
#
#   bash bench/access/run.sh [seconds per run] [rounds] [connections]
#
# Each figure is the median of `rounds` runs; the runs take turns so that a change in machine
# load hits both. Prints requests per second and the ratio hello/api (aim: at most 1.5), once
# with a dashboard session token and once with the user's access key, and beside it the same
# cost counted in CPU time of the server and Redis per request.
#
# The server runs on SERVER_CPUS (default 0-1) and wrk on CLIENT_CPUS (default 2-3), as in
# bench/http. ORV_BIN names a server binary to measure instead of building one;
# SERVER_PRELOAD a library preloaded into the server alone (an allocator, say).
#
# COUNT=instructions runs the server under callgrind instead and prints, for each of the four
# requests (/hello both ways), the server's instructions per request (user space) and Redis's
# own time per request from its command statistics: steadier than rates on a shared machine.
# The first argument is then the seconds of each counted run (default 10); with CG_KEEP naming
# a folder, the four profiles are kept there (hello.out, inline.out, token.out, key.out) for
# callgrind_annotate.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
rounds=${2:-5}
conns=${3:-32}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}

source bench/common.sh
bench_server_bin orv_bench_access

scratch_with_redis

port=$(free_port)
if [[ ${COUNT:-rates} == instructions ]]; then
  callgrind_start "$dir" "$server_cpus" "$server_bin" "$port" "$redis_port"
  server=$cg_pid
  cp /dev/null "$dir/server.log"
else
  env ${SERVER_PRELOAD:+LD_PRELOAD=$SERVER_PRELOAD} taskset -c "$server_cpus" \
    "$server_bin" "$port" "$redis_port" >"$dir/server.out" 2>"$dir/server.log" &
  server=$!
fi
for _ in $(seq 600); do grep -q '^key ' "$dir/server.out" 2>/dev/null && break; sleep 0.05; done
token=$(awk '$1=="token" {print $2}' "$dir/server.out")
key=$(awk '$1=="key" {print $2}' "$dir/server.out")
[[ -n $token && -n $key ]] || { cat "$dir/server.log" >&2; exit 1; }

base="http://127.0.0.1:$port"
status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: $token" "$base/api/users/me/")
[[ $status == 200 ]] || { echo "authenticated GET answered $status" >&2; exit 1; }
# A browser sends back the CSRF cookie it was given; wrk sends what it is told.
csrf=$(curl -s -o /dev/null -D - -H "Authorization: $token" "$base/api/users/me/" |
  awk -F'[:;] *' 'tolower($1)=="set-cookie" && $2 ~ /^csrf_token=/ {print $2}')
[[ -n $csrf ]] || { echo "no CSRF cookie" >&2; exit 1; }

if [[ ${COUNT:-rates} == instructions ]]; then
  export CG_SECONDS=${1:-10}
  export CG_BEFORE="redis-cli -p $redis_port config resetstat"
  # redis_us <requests>: Redis's time per request in microseconds since the last reset
  redis_us() {
    redis-cli -p "$redis_port" info commandstats |
      awk -F'[=,]' -v n="$1" '/^cmdstat_/ && !/^cmdstat_config/ && !/^cmdstat_info/ {s += $4}
        END {printf "%.2f", (n > 0 ? s / n : 0)}'
  }
  # keep_profile <name>: with CG_KEEP set, the last counted run's profile is kept there
  keep_profile() {
    if [[ -n ${CG_KEEP:-} ]]; then mkdir -p "$CG_KEEP"; cat "$cg_out".* >"$CG_KEEP/$1.out"; fi
  }
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg); ${CG_SECONDS}s of wrk per route under callgrind"
  printf "%-28s %14s %8s %10s\n" route "instr/request" "x/hello" "redis µs"
  read -r hi hn < <(callgrind_per_request "$base/hello")
  keep_profile hello
  printf "%-28s %14s %8s %10s\n" "GET /hello" "$hi" "1.00" "$(redis_us "$hn")"
  read -r ii in < <(callgrind_per_request "$base/hello?inline")
  keep_profile inline
  printf "%-28s %14s %8.2f %10s\n" "GET /hello (I/O thread)" "$ii" \
    "$(awk -v a="$ii" -v b="$hi" 'BEGIN {print a / b}')" "$(redis_us "$in")"
  read -r ti tn < <(callgrind_per_request "$base/api/users/me/" -H "Authorization: Bearer $token" \
    -H "Cookie: $csrf")
  keep_profile token
  printf "%-28s %14s %8.2f %10s\n" "GET /api/users/me/ (token)" "$ti" \
    "$(awk -v a="$ti" -v b="$hi" 'BEGIN {print a / b}')" "$(redis_us "$tn")"
  read -r ki kn < <(callgrind_per_request "$base/api/users/me/" -H "Authorization: $key")
  keep_profile key
  printf "%-28s %14s %8.2f %10s\n" "GET /api/users/me/ (key)" "$ki" \
    "$(awk -v a="$ki" -v b="$hi" 'BEGIN {print a / b}')" "$(redis_us "$kn")"
  echo "against /hello answered on the I/O thread: token" \
    "$(awk -v a="$ti" -v b="$ii" 'BEGIN {printf "%.2f", a / b}')x, key" \
    "$(awk -v a="$ki" -v b="$ii" 'BEGIN {printf "%.2f", a / b}')x (instructions)"
  exit 0
fi

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
tick_us=$((1000000 / $(getconf CLK_TCK)))
# cpu_ticks <pid>...: user and system time so far of the processes, in clock ticks
cpu_ticks() {
  local total=0 p
  for p in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done
  echo "$total"
}
# rps <url> [header]: requests per second of one wrk run, and the CPU time per request of the
# server and Redis together in microseconds (less sensitive to other work on the machine)
rps() {
  local url=$1; shift
  local args=(-t 2 -c "$conns" -d "${seconds}s")
  for h in "$@"; do args+=(-H "$h"); done
  local before after out
  before=$(cpu_ticks "$server" "$redis")
  out=$(taskset -c "$client_cpus" wrk "${args[@]}" "$url")
  after=$(cpu_ticks "$server" "$redis")
  awk -v ticks=$((after - before)) -v tick_us="$tick_us" '
    / requests in / {n = $1} /^Requests\/sec/ {r = $2}
    END {printf "%s %.2f\n", r, (n > 0 ? ticks * tick_us / n : 0)}' <<<"$out"
}

taskset -c "$client_cpus" wrk -t 2 -c "$conns" -d 1s "$base/hello" >/dev/null  # warm-up
hello=(); api=(); apikey=(); hello_cpu=(); api_cpu=(); apikey_cpu=(); inl=(); inl_cpu=()
for _ in $(seq "$rounds"); do
  m=$(rps "$base/hello"); hello+=("${m% *}"); hello_cpu+=("${m#* }")
  m=$(rps "$base/hello?inline"); inl+=("${m% *}"); inl_cpu+=("${m#* }")
  m=$(rps "$base/api/users/me/" "Authorization: Bearer $token" "Cookie: $csrf")
  api+=("${m% *}"); api_cpu+=("${m#* }")
  m=$(rps "$base/api/users/me/" "Authorization: $key"); apikey+=("${m% *}"); apikey_cpu+=("${m#* }")
done
h=$(printf "%s\n" "${hello[@]}" | median)
a=$(printf "%s\n" "${api[@]}" | median)
k=$(printf "%s\n" "${apikey[@]}" | median)
hc=$(printf "%s\n" "${hello_cpu[@]}" | median)
ac=$(printf "%s\n" "${api_cpu[@]}" | median)
kc=$(printf "%s\n" "${apikey_cpu[@]}" | median)
i=$(printf "%s\n" "${inl[@]}" | median)
ic=$(printf "%s\n" "${inl_cpu[@]}" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print (b > 0 ? a / b : 0)}'; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); figures are medians of $rounds runs of ${seconds}s"
printf "%-28s %12s %8s %8s %8s\n" route "requests/s" "hello/x" "µs" "x/hello"
printf "%-28s %12.0f %8s %8.1f %8s\n" "GET /hello" "$h" "1.00" "$hc" "1.00"
printf "%-28s %12.0f %8.2f %8.1f %8.2f\n" "GET /api/users/me/ (token)" "$a" "$(ratio "$h" "$a")" \
  "$ac" "$(ratio "$ac" "$hc")"
printf "%-28s %12.0f %8.2f %8.1f %8.2f\n" "GET /api/users/me/ (key)" "$k" "$(ratio "$h" "$k")" \
  "$kc" "$(ratio "$kc" "$hc")"
printf "%-28s %12.0f %8.2f %8.1f %8.2f\n" "GET /hello (I/O thread)" "$i" "$(ratio "$h" "$i")" \
  "$ic" "$(ratio "$ic" "$hc")"
echo "against /hello answered on the I/O thread, as the dashboard answers it:" \
  "token $(ratio "$i" "$a")x, key $(ratio "$i" "$k")x (rates), token $(ratio "$ac" "$ic")x," \
  "key $(ratio "$kc" "$ic")x (µs)"
echo "(µs: CPU time of the server and Redis per request; x/hello: that cost against /hello's)"
