# The proxied set-up the gateway scripts share (sourced after bench/common.sh, with `dir` and
# `redis_port` set): an nginx upstream and the gateway's configuration with one keyless API
# forwarding to it, and a keyed API beside it.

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

# write_keyed_api: the API under /keyed/ (standard auth token, rate limits and quotas off,
# listen path stripped) forwarding to the upstream, and the session of bench_key (set here) in
# Redis. Call after write_gateway_config.
write_keyed_api() {
  cat >"$dir/apps/keyed.json" <<JSON
{"api_id": "bench-keyed", "name": "bench-keyed", "org_id": "bench", "use_keyless": false,
 "use_standard_auth": true, "disable_rate_limit": true, "disable_quota": true,
 "proxy": {"listen_path": "/keyed/", "strip_listen_path": true,
           "target_url": "http://127.0.0.1:$upstream_port/"},
 "version_data": {"not_versioned": true, "versions": {"Default": {"name": "Default"}}}}
JSON
  bench_key=benchkey-0123456789
  redis-cli -p "$redis_port" SET "apikey-$bench_key" \
    '{"org_id":"bench","access_rights":{"bench-keyed":{"api_id":"bench-keyed","versions":["Default"]}}}' >/dev/null
}
