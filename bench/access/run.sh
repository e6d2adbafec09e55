#!/usr/bin/env bash
# Cost of the management API's access chain: wrk on an authenticated GET of a small answer
# (token from the header, session from Redis, permission table, session renewal, CSRF step;
# audit off) against the bare health check /hello, in one server process, in the same run.
#
#   bash bench/access/run.sh [seconds per run] [rounds] [connections]
#
# Each figure is the median of `rounds` runs; the runs take turns so that a change in machine
# load hits both. Prints requests per second and the ratio hello/api (aim: at most 1.5), once
# with a dashboard session token and once with the user's access key.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
rounds=${2:-5}
conns=${3:-32}

export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=ON >/dev/null
cmake --build build --target orv_bench_access >/dev/null
server_bin=build/bench/access/orv_bench_access

free_port() {
  for _ in $(seq 50); do
    local p=$((20000 + RANDOM % 20000))
    if ! (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then echo "$p"; return; fi
  done
  echo "no free port" >&2; exit 1
}

dir=$(mktemp -d)
redis_port=$(free_port)
redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no --dir "$dir" \
  --logfile "$dir/redis.log" --daemonize no >/dev/null 2>&1 &
redis=$!
server=""
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  kill "$redis" 2>/dev/null || true
  wait "$redis" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 100); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.05; done

port=$(free_port)
"$server_bin" "$port" "$redis_port" >"$dir/server.out" 2>"$dir/server.log" &
server=$!
for _ in $(seq 100); do grep -q '^key ' "$dir/server.out" 2>/dev/null && break; sleep 0.05; done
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

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# rps <url> [header]: requests per second of one wrk run
rps() {
  local url=$1; shift
  local args=(-t 2 -c "$conns" -d "${seconds}s")
  for h in "$@"; do args+=(-H "$h"); done
  wrk "${args[@]}" "$url" | awk '/^Requests\/sec/ {print $2}'
}

wrk -t 2 -c "$conns" -d 1s "$base/hello" >/dev/null  # warm-up
hello=(); api=(); apikey=()
for _ in $(seq "$rounds"); do
  hello+=("$(rps "$base/hello")")
  api+=("$(rps "$base/api/users/me/" "Authorization: Bearer $token" "Cookie: $csrf")")
  apikey+=("$(rps "$base/api/users/me/" "Authorization: $key")")
done
h=$(printf "%s\n" "${hello[@]}" | median)
a=$(printf "%s\n" "${api[@]}" | median)
k=$(printf "%s\n" "${apikey[@]}" | median)
printf "%-28s %12s %8s\n" route "requests/s" "hello/x"
printf "%-28s %12.0f %8s\n" "GET /hello" "$h" "1.00"
printf "%-28s %12.0f %8.2f\n" "GET /api/users/me/ (token)" "$a" "$(awk -v a="$h" -v b="$a" 'BEGIN {print a / b}')"
printf "%-28s %12.0f %8.2f\n" "GET /api/users/me/ (key)" "$k" "$(awk -v a="$h" -v b="$k" 'BEGIN {print a / b}')"
