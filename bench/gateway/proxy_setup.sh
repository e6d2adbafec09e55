# The proxied set-up the gateway scripts share (sourced after bench/common.sh, with `dir` and
# `redis_port` set): an nginx upstream and the gateway's configuration with one keyless API
# forwarding to it.

# start_upstream: nginx on `upstream_cpus` answering 1 KiB to GET and swallowing POST bodies at
# /post; sets upstream_port and upstream_pid and returns once it answers.
start_upstream() {
  mkdir -p "$dir/up"
  upstream_port=$(free_port)
  local kib
  kib=$(head -c 1024 /dev/zero | tr '\0' 'x')
  start_nginx "$dir/up" "$upstream_cpus" "$(cat <<SERVER
  server {
    listen 127.0.0.1:$upstream_port;
    keepalive_requests 1000000;
    client_max_body_size 8m;
    location / { default_type text/plain; return 200 '$kib'; }
    location /post { client_body_in_single_buffer on; return 200 'ok'; }
  }
SERVER
)"
  upstream_pid=$nginx_pid
  for _ in $(seq 200); do curl -fso /dev/null "http://127.0.0.1:$upstream_port/x" && return; sleep 0.05; done
  # Measuring against an upstream that does not answer would compare two error pages.
  echo "the upstream nginx did not answer on port $upstream_port:" >&2
  cat "$dir/up/nginx/error.log" >&2 2>/dev/null || true
  exit 1
}

# write_gateway_config: $dir/gateway.conf and the API under /api/ (keyless, listen path
# stripped) that forwards to the upstream.
write_gateway_config() {
  mkdir -p "$dir/apps"
  cat >"$dir/apps/api.json" <<JSON
{"api_id": "bench", "name": "bench", "use_keyless": true,
 "proxy": {"listen_path": "/api/", "strip_listen_path": true,
           "target_url": "http://127.0.0.1:$upstream_port/"},
 "version_data": {"not_versioned": true, "versions": {"Default": {"name": "Default"}}}}
JSON
  cat >"$dir/gateway.conf" <<JSON
{"listen_address": "127.0.0.1", "listen_port": 0, "secret": "bench",
 "app_path": "$dir/apps", "template_path": "$dir/templates",
 "storage": {"host": "127.0.0.1", "port": $redis_port}}
JSON
}

# write_keyed_apis: keyed APIs (standard auth token, listen path stripped) forwarding to the
# upstream, each with its key stored in Redis: /keyed/ with rate limits and quotas off,
# /limited/ whose key has a rate limit counted by the in-memory limiter and no quota (-1), and
# /quota/ whose key has the same rate limit and a quota counted in Redis (one round trip per
# request). Sets keyed_key, limited_key and quota_key.
write_keyed_apis() {
  local name limits
  for name in keyed limited quota; do
    limits='"disable_rate_limit": false, "disable_quota": false'
    [[ $name != keyed ]] || limits='"disable_rate_limit": true, "disable_quota": true'
    cat >"$dir/apps/$name.json" <<JSON
{"api_id": "bench-$name", "name": "bench-$name", "org_id": "bench", "use_keyless": false,
 "use_standard_auth": true, $limits,
 "proxy": {"listen_path": "/$name/", "strip_listen_path": true,
           "target_url": "http://127.0.0.1:$upstream_port/"},
 "version_data": {"not_versioned": true, "versions": {"Default": {"name": "Default"}}}}
JSON
  done
  keyed_key=benchkey-0123456789
  limited_key=benchkey-limited-01
  quota_key=benchkey-quota-0123
  local rights='"versions":["Default"]}}'
  redis-cli -p "$redis_port" SET "apikey-$keyed_key" \
    '{"org_id":"bench","access_rights":{"bench-keyed":{"api_id":"bench-keyed",'"$rights"'}' >/dev/null
  redis-cli -p "$redis_port" SET "apikey-$limited_key" \
    '{"org_id":"bench","rate":1000000000,"per":1,"quota_max":-1,
      "access_rights":{"bench-limited":{"api_id":"bench-limited",'"$rights"'}' >/dev/null
  redis-cli -p "$redis_port" SET "apikey-$quota_key" \
    '{"org_id":"bench","rate":1000000000,"per":1,"quota_max":1000000000000000,
      "quota_renewal_rate":3600,
      "access_rights":{"bench-quota":{"api_id":"bench-quota",'"$rights"'}' >/dev/null
}
