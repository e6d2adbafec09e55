#!/usr/bin/env bash
# The GraphQL endpoint against the REST route it calls, on the whole server: wrk on POST /graphql
# listing 100 APIs on one page against GET /api/apis?graph=true&p=1 for the same page, in the
# same run, with the same access key. Aim: GraphQL at most 1.3x the REST route's cost. Beside
# it, a `keys` query over 20 keys with `apply_policies_data` (one key list, then per key its
# detail and its policies: 2N+1 calls into the server's own routes), with a small stand-in
# gateway in Python answering the key calls.
#
#   bash bench/graphql/run.sh [seconds per run] [rounds] [connections]
#
# Each figure is the median of `rounds` runs taken in turns; beside each rate, the server's CPU
# time per request. The server runs on SERVER_CPUS (default 0-1), wrk on CLIENT_CPUS (default
# 2-3). ORV_BIN names a server binary to measure instead of building build/orv-analytics.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
rounds=${2:-3}
conns=${3:-32}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}
source bench/common.sh
source bench/graphql/server_setup.sh

graphql_bench_server_bin
scratch_with_redis
secret=bench-admin-secret
gateway_port=$(free_port)
start_graphql_bench_server '"orv_api_config": {"Host": "http://127.0.0.1", "Port": "'"$gateway_port"'",
                    "Secret": "bench-gateway-secret"}'

json_value() { python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }
org=$(curl -sf -X POST -H "admin-auth: $secret" --data '{"owner_name":"Bench"}' "$base/admin/organisations/" |
  json_value Meta)
key=$(curl -sf -X POST -H "admin-auth: $secret" \
  --data '{"first_name":"B","last_name":"B","email_address":"bench@bench.test","org_id":"'"$org"'","active":true}' \
  "$base/admin/users/" | json_value Message)
# The stand-in gateway: 20 keys, each with two policies.
python3 - "$gateway_port" "$org" >"$dir/gateway.log" 2>&1 <<'PY' &
import json, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

KEYS = [f"key{i:02d}" for i in range(20)]

class Gateway(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        path = self.path.split("?")[0]
        if path.rstrip("/") == "/orv/keys":
            body = {"keys": KEYS}
        else:
            key = path.rsplit("/", 1)[-1]
            body = {"org_id": ORG, "alias": key, "apply_policies": ["p1" + key, "p2" + key]}
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass

ORG = sys.argv[2]
server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Gateway)
server.daemon_threads = True
server.serve_forever()
PY
gateway=$!
trap 'kill $gateway 2>/dev/null || true; scratch_with_redis_cleanup' EXIT
for i in $(seq 100); do
  body='{"api_definition":{"name":"Bench '$i'","auth":{"auth_header_name":"Authorization"},'
  body+='"proxy":{"target_url":"http://up.test/","listen_path":"/bench-'$i'/"},'
  body+='"version_data":{"not_versioned":true,"versions":{}}}}'
  curl -sf -o /dev/null -X POST -H "Authorization: $key" --data-binary "$body" "$base/api/apis/"
done

apis_query='{"query":"{ apis(query: {page: 1}) { ... on ApiDefinitions { apis { api_id name } total_pages } } }"}'
keys_query='{"query":"{ keys(page: 1) { ... on KeysDetailed { keys { key_id data { alias apply_policies_data { id name } } } } } }"}'
rest_url="$base/api/apis?graph=true&p=1"
listed=$(curl -sf -H "Authorization: $key" "$rest_url" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["apis"]))')
graphed=$(curl -sf -X POST -H "Authorization: $key" --data "$apis_query" "$base/graphql" |
  python3 -c 'import json,sys; print(len(json.load(sys.stdin)["data"]["apis"]["apis"]))')
[[ $listed == 100 && $graphed == 100 ]] || { echo "REST listed $listed APIs, GraphQL $graphed" >&2; exit 1; }

# wrk posts a body through a script of its own.
post_script() {
  local body=$1 file=$2
  python3 - "$body" "$key" >"$file" <<'PY'
import json, sys
body, key = sys.argv[1], sys.argv[2]
print('wrk.method = "POST"')
print(f"wrk.body = {json.dumps(body)}")
print('wrk.headers["Content-Type"] = "application/json"')
print(f'wrk.headers["Authorization"] = "{key}"')
PY
}
post_script "$apis_query" "$dir/apis.lua"
post_script "$keys_query" "$dir/keys.lua"

tick_us=$((1000000 / $(getconf CLK_TCK)))
# rps <url> [wrk options]: requests per second and the server's CPU microseconds per request
rps() {
  local url=$1; shift
  local before after out
  before=$(cpu_ticks "$server")
  out=$(taskset -c "$client_cpus" wrk -t 2 -c "$conns" -d "${seconds}s" "$@" "$url")
  after=$(cpu_ticks "$server")
  awk -v ticks=$((after - before)) -v tick_us="$tick_us" '
    / requests in / {n = $1} /^Requests\/sec:/ {r = $2}
    / Non-2xx / {bad = $NF}
    END {if (bad > 0) {print "non-2xx answers: " bad > "/dev/stderr"; exit 1}
         printf "%s %.1f\n", r, (n > 0 ? ticks * tick_us / n : 0)}' <<<"$out"
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

rest=() graph=() keys=() rest_cpu=() graph_cpu=() keys_cpu=()
taskset -c "$client_cpus" wrk -t 2 -c "$conns" -d 1s -H "Authorization: $key" "$rest_url" >/dev/null
for _ in $(seq "$rounds"); do
  read -r r c < <(rps "$rest_url" -H "Authorization: $key"); rest+=("$r"); rest_cpu+=("$c")
  read -r r c < <(rps "$base/graphql" -s "$dir/apis.lua"); graph+=("$r"); graph_cpu+=("$c")
  read -r r c < <(rps "$base/graphql" -s "$dir/keys.lua"); keys+=("$r"); keys_cpu+=("$c")
done
m() { printf '%s\n' "$@" | median; }
r_rest=$(m "${rest[@]}") r_graph=$(m "${graph[@]}") r_keys=$(m "${keys[@]}")
c_rest=$(m "${rest_cpu[@]}") c_graph=$(m "${graph_cpu[@]}") c_keys=$(m "${keys_cpu[@]}")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-52s %12s %14s %10s\n" "request" "requests/s" "CPU us/req" "cost x"
printf "%-52s %12s %14s %10s\n" "GET /api/apis?graph=true&p=1 (100 APIs)" "$r_rest" "$c_rest" "1.00"
printf "%-52s %12s %14s %10s\n" "POST /graphql apis, the same page" "$r_graph" "$c_graph" \
  "$(awk -v a="$c_graph" -v b="$c_rest" 'BEGIN {printf "%.2f", a / b}')"
printf "%-52s %12s %14s %10s\n" "POST /graphql keys, 20 keys with policies (41 calls)" "$r_keys" "$c_keys" \
  "$(awk -v a="$c_keys" -v b="$c_rest" 'BEGIN {printf "%.2f", a / b}')"
