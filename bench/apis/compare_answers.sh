#!/usr/bin/env bash
# Compares the answers of two builds of the API benchmark server byte for byte (bodies and
# headers but Date) on the routes of the API-definition endpoints: both servers read one store
# and one session, so that a change meant to keep every answer can be checked against a server
# built from an earlier commit.
#
#   bash bench/apis/compare_answers.sh <earlier orv_bench_apis> <later orv_bench_apis> [count]
#
# The first server stores `count` (default 60) definitions; the second starts on the same store
# with none of its own, and the first server's session is put back over the one it writes.
# Each route is asked twice of each server (the second answer may be a kept one). Ends 1 when
# an answer differs.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
earlier=$(realpath "$1")
later=$(realpath "$2")
count=${3:-60}
scratch_with_redis
second=""
trap 'kill $second 2>/dev/null || true; wait $second 2>/dev/null || true; scratch_with_redis_cleanup' EXIT

first_port=$(free_port)
"$earlier" "$first_port" "$redis_port" "$dir/store" "$count" >"$dir/server.out" 2>"$dir/first.log" &
server=$!
await_server_key "$dir/first.log"
api=$(awk '$1=="api" {print $2}' "$dir/server.out")
# The session the first server wrote, to be put back once the second has written its own.
mapfile -t session_keys < <(redis-cli -p "$redis_port" --scan)
declare -A sessions
for k in "${session_keys[@]}"; do sessions[$k]=$(redis-cli -p "$redis_port" --raw GET "$k"); done

second_port=$(free_port)
"$later" "$second_port" "$redis_port" "$dir/store" 0 >"$dir/second.out" 2>"$dir/second.log" &
second=$!
for _ in $(seq 6000); do grep -q '^key ' "$dir/second.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^key ' "$dir/second.out" || { cat "$dir/second.log" >&2; exit 1; }
for k in "${session_keys[@]}"; do
  printf %s "${sessions[$k]}" | redis-cli -p "$redis_port" -x SET "$k" >/dev/null
done

first="http://127.0.0.1:$first_port"
later_base="http://127.0.0.1:$second_port"
member() {
  curl -s -H "Authorization: $key" "$first/api/apis/$api" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["api_definition"][sys.argv[1]])' "$1"
}
api_id=$(member api_id)
word=$(member name | awk '{print $1}')
differ=0
for path in "/api/apis/$api" "/api/apis/$api?graph=1" "/api/apis/$api_id" "/api/apis/?p=1" \
  "/api/apis/?p=2" "/api/apis/?p=-1" "/api/apis/search?q=$word" "/api/apis/?sort=name" \
  "/api/apis/?sort=-name&p=2" "/api/apis/?category=team3&p=2" "/api/apis/?compressed=1" \
  "/api/apis/export/$api_id" "/api/apis/000000000000000000000000" "/api/apis/nope"; do
  for round in 1 2; do
    curl -s -D "$dir/a.head" -o "$dir/a.body" -H "Authorization: $key" "$first$path"
    curl -s -D "$dir/b.head" -o "$dir/b.body" -H "Authorization: $key" "$later_base$path"
    if cmp -s "$dir/a.body" "$dir/b.body" &&
      cmp -s <(grep -iv '^date:' "$dir/a.head") <(grep -iv '^date:' "$dir/b.head"); then
      [[ $round == 2 ]] && printf "same %8d bytes  %s  %s\n" "$(stat -c %s "$dir/a.body")" \
        "$(head -1 "$dir/a.head" | tr -d '\r')" "$path"
    else
      echo "DIFFERENT (round $round)  $path"
      diff <(grep -iv '^date:' "$dir/a.head") <(grep -iv '^date:' "$dir/b.head") | head -5 || true
      differ=1
    fi
  done
done
exit $differ
