#!/usr/bin/env bash
# GraphQL fan-out on the whole server. One query that fans out into 1,000 calls into the
# server's own routes (ten aliases of a policy search, each policy naming 99 APIs, each API
# read again) must answer within the query limits, with no error. Then, while 24 clients post
# that query over and over, another organisation's GET /api/apis/ must keep at least 0.8x of
# the rate it has on the idle server.
#
#   bash bench/graphql/fanout.sh [seconds per run] [rounds] [connections]
#
# The rates are wrk's on GET /api/apis/ with the other organisation's key, idle and under the
# load in turns; each figure is the median of `rounds`. Beside them: the fan-out query's own
# time, and the load's answers per second and refusals (503). The server runs on SERVER_CPUS
# (default 0-1), wrk and the load on CLIENT_CPUS (default 2-3). ORV_BIN names a server binary
# to measure instead of building build/orv-analytics. Exits 1 when the query does not answer
# in full or the ratio is below 0.8.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
rounds=${2:-3}
conns=${3:-8}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}
load_clients=24
source bench/common.sh
source bench/graphql/server_setup.sh

graphql_bench_server_bin
scratch_with_redis
secret=bench-admin-secret
start_graphql_bench_server

json_value() { python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }
# new_user <organisation name> <e-mail>: a user who may do everything in a new organisation; its key
new_user() {
  local org
  org=$(curl -sf -X POST -H "admin-auth: $secret" --data '{"owner_name":"'"$1"'"}' "$base/admin/organisations/" |
    json_value Meta)
  curl -sf -X POST -H "admin-auth: $secret" \
    --data '{"first_name":"B","last_name":"B","email_address":"'"$2"'","org_id":"'"$org"'","active":true,"user_permissions":{"IsAdmin":"admin"}}' \
    "$base/admin/users/" | json_value Message
}
# new_apis <key> <count> <name prefix>: the APIs' ids, one a line
new_apis() {
  for i in $(seq "$2"); do
    local body='{"api_definition":{"name":"'"$3 $i"'","auth":{"auth_header_name":"Authorization"},'
    body+='"proxy":{"target_url":"http://up.test/","listen_path":"/'"$3"'-'"$i"'/"},'
    body+='"version_data":{"not_versioned":true,"versions":{}}}}'
    curl -sf -X POST -H "Authorization: $1" --data-binary "$body" "$base/api/apis/" | json_value Meta
  done
}
key=$(new_user Fanout fanout@bench.test)
other_key=$(new_user Other other@bench.test)
new_apis "$other_key" 20 other >/dev/null
new_apis "$key" 99 fan >"$dir/api_ids"
python3 - "$dir/api_ids" >"$dir/policy.json" <<'PY'
import json, sys
ids = open(sys.argv[1]).read().split()
rights = {i: {"api_id": i, "api_name": "n", "versions": ["Default"]} for i in ids}
print(json.dumps({"name": "Fan", "active": True, "state": "active", "rate": 10, "per": 60,
                  "quota_max": -1, "access_rights": rights}))
PY
curl -sf -o /dev/null -X POST -H "Authorization: $key" --data-binary @"$dir/policy.json" "$base/api/portal/policies/"

python3 >"$dir/fanout.json" <<'PY'
import json
alias = ("p{}: policies(query: {{page: 1}}) {{ ... on Policies {{ policies {{ "
         "access_rights_array {{ api {{ __typename ... on ApiDefinition {{ name }} }} }} }} }} }}")
print(json.dumps({"query": "{ " + " ".join(alias.format(i) for i in range(10)) + " }"}))
PY
# The query alone: every alias with its 99 APIs, and no error.
start=$(date +%s.%N)
curl -sf -X POST -H "Authorization: $key" --data-binary @"$dir/fanout.json" "$base/graphql" >"$dir/answer.json"
took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.2f", e - s}')
python3 - "$dir/answer.json" <<'PY' || exit 1
import json, sys
answer = json.load(open(sys.argv[1]))
if answer.get("errors"):
    sys.exit(f"the fan-out query answered errors: {answer['errors'][:3]}")
named = [r["api"]["name"] for a in answer["data"].values() for p in a["policies"] for r in p["access_rights_array"]]
if len(named) != 990 or not all(named):
    sys.exit(f"the fan-out query named {len(named)} APIs, not 990")
PY

# The load: clients that post the query again as soon as it is answered, until stopped; they
# then print their answers, refusals (503) and other statuses.
cat >"$dir/load.py" <<'PY'
import http.client, signal, sys, threading
port, key, body, clients = int(sys.argv[1]), sys.argv[2], open(sys.argv[3], "rb").read(), int(sys.argv[4])
stop = threading.Event()
counts = {"ok": 0, "refused": 0, "other": 0}
lock = threading.Lock()
def client():
    while not stop.is_set():
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
            c.request("POST", "/graphql", body, {"Authorization": key, "Content-Type": "application/json"})
            r = c.getresponse(); r.read(); c.close()
            kind = "ok" if r.status == 200 else "refused" if r.status == 503 else "other"
        except Exception:
            kind = "other"
        with lock:
            counts[kind] += 1
signal.signal(signal.SIGTERM, lambda *_: stop.set())
threads = [threading.Thread(target=client, daemon=True) for _ in range(clients)]
for t in threads: t.start()
stop.wait()
print(counts["ok"], counts["refused"], counts["other"], flush=True)
PY

rest_url="$base/api/apis/"
rate() {
  taskset -c "$client_cpus" wrk -t 2 -c "$conns" -d "${seconds}s" -H "Authorization: $other_key" "$rest_url" |
    awk '/^Requests\/sec:/ {r = $2} / Non-2xx / {bad = $NF}
         END {if (bad > 0) {print "non-2xx answers: " bad > "/dev/stderr"; exit 1}; print r}'
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

taskset -c "$client_cpus" wrk -t 2 -c "$conns" -d 1s -H "Authorization: $other_key" "$rest_url" >/dev/null
idle=() loaded=() load_counts=()
for _ in $(seq "$rounds"); do
  idle+=("$(rate)")
  taskset -c "$client_cpus" python3 "$dir/load.py" "$port" "$key" "$dir/fanout.json" "$load_clients" \
    >"$dir/load.out" &
  load=$!
  sleep 2  # every client has its query in
  loaded+=("$(rate)")
  kill -TERM "$load"
  wait "$load" || true
  load_counts+=("$(cat "$dir/load.out")")
done
r_idle=$(printf '%s\n' "${idle[@]}" | median)
r_loaded=$(printf '%s\n' "${loaded[@]}" | median)
ratio=$(awk -v a="$r_loaded" -v b="$r_idle" 'BEGIN {printf "%.2f", a / b}')
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "fan-out query alone (1,000 calls): ${took} s, answered in full"
printf "%-60s %12s\n" "GET /api/apis/ of another organisation" "requests/s"
printf "%-60s %12s\n" "idle" "$r_idle"
printf "%-60s %12s\n" "while $load_clients fan-out queries run (ratio $ratio)" "$r_loaded"
echo "load per round (answered, refused 503, other): ${load_counts[*]}"
awk -v r="$ratio" 'BEGIN {exit !(r >= 0.8)}' || { echo "ratio $ratio is below 0.8" >&2; exit 1; }
