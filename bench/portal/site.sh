# The portal bench's site, shared by run.sh and instructions.sh (sourced after bench/common.sh):
# a scratch store seeded with an organisation, its catalogue of ENTRIES
# (default 20) entries and a developer with five keys, nginx standing in for the gateways and
# the server's configuration.
#
#   portal_site_binaries          sets server_bin and seed_bin: ORV_BIN and ORV_SEED, or built
#   portal_site_prepare           sets dir, port, conf, org, policy; starts Redis and the stand-in
#                                 (nginx: needs it installed, or installs it as bench/http does)
#   <start the server on $conf>   (its pid in `server`)
#   portal_site_sign_in           waits for the server, signs the developer in; sets base, cookie
portal_site_binaries() {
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
}

portal_site_prepare() {
  scratch_with_redis
  gateway=""
  stop_gateway() { if [[ -n $gateway ]]; then kill "$gateway" 2>/dev/null || true; fi; }
  trap 'stop_gateway; scratch_with_redis_cleanup' EXIT

  # The seeding raises the portal generation in the scratch Redis, the one the server uses.
  seeded=$("$seed_bin" "$dir/store" "${ENTRIES:-20}" 5 "$redis_port")
  org=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["org"])' <<<"$seeded")
  policy=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["policy"])' <<<"$seeded")

  # The gateways' answer to every key read, served by nginx on GATEWAY_CPUS (default 6-7) as
  # fast as a gateway node answers from its cache, so that the member home's figure is the
  # server's own.
  need_wrk_nginx
  gateway_port=$(free_port)
  local session="{\"org_id\": \"$org\", \"apply_policies\": [\"$policy\"], \"meta_data\": {}}"
  start_nginx "$dir" "${GATEWAY_CPUS:-6-7}" "server {
    listen 127.0.0.1:$gateway_port;
    keepalive_requests 1000000;
    location /orv/keys/ { default_type application/json; return 200 '$session'; }
  }"
  gateway=$nginx_pid
  for _ in $(seq 100); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$gateway_port/orv/keys/k") == 200 ]] && break
    sleep 0.05
  done

  port=$(free_port)
  cat >"$dir/orv_analytics.conf" <<CONF
{"listen_port": $port, "mongo_url": "embedded:$dir/store", "redis_host": "127.0.0.1",
 "redis_port": $redis_port, "admin_secret": "bench-portal-admin-secret",
 "portal_session_secret": "bench-portal-cookie-secret-of-36-chars",
 "orv_api_config": {"Host": "http://127.0.0.1", "Port": "$gateway_port", "Secret": "s"},
 "home_dir": "$PWD/home", "node_schema_path": "./schemas/orv_config.json", "page_size": 10}
CONF
  conf=$dir/orv_analytics.conf
}

portal_site_sign_in() {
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
}
