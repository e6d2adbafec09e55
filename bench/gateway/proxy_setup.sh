# The proxied set-up the gateway scripts share (sourced after bench/common.sh, with `dir` and
# `redis_port` set): an nginx upstream and the gateway's configuration with one keyless API
# forwarding to it, and a keyed API beside it.

# start_upstream: nginx on `upstream_cpus` answering 1 KiB to GET (with a Location on its own
# host under /moved/) and swallowing POST bodies at /post; sets upstream_port and upstream_pid
# and returns once it answers.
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
    location /moved/ {
      default_type text/plain;
      add_header Location http://127.0.0.1:$upstream_port/moved/there;
      return 200 '$kib';
    }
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

# nginx_proxy_server <port[ options]> [directives]: an nginx server block listening on the port
# (with the listen options given after it, such as "ssl") that forwards /api/ to the upstream
# (keep-alive, X-Forwarded-For), the directives (an access_log, TLS settings) added to it, and
# the upstream block.
nginx_proxy_server() {
  cat <<SERVER
  server {
    listen 127.0.0.1:$1;
    ${2:-}
    location /api/ {
      proxy_pass http://up/;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
    }
  }
  upstream up { server 127.0.0.1:$upstream_port; keepalive 512; }
SERVER
}

# write_limited_apis: two keyed APIs like /keyed/ whose keys have a rate limit: /limited/, its
# key's rate counted by the in-memory limiter and no quota (-1), and /quota/, its key's rate
# the same and a quota counted in Redis (one round trip per request). Sets limited_key and
# quota_key. Call after write_gateway_config.
write_limited_apis() {
  local name
  for name in limited quota; do
    cat >"$dir/apps/$name.json" <<JSON
{"api_id": "bench-$name", "name": "bench-$name", "org_id": "bench", "use_keyless": false,
 "use_standard_auth": true,
 "proxy": {"listen_path": "/$name/", "strip_listen_path": true,
           "target_url": "http://127.0.0.1:$upstream_port/"},
 "version_data": {"not_versioned": true, "versions": {"Default": {"name": "Default"}}}}
JSON
  done
  limited_key=benchkey-limited-01
  quota_key=benchkey-quota-0123
  redis-cli -p "$redis_port" SET "apikey-$limited_key" \
    '{"org_id":"bench","rate":1000000000,"per":1,"quota_max":-1,
      "access_rights":{"bench-limited":{"api_id":"bench-limited","versions":["Default"]}}}' >/dev/null
  redis-cli -p "$redis_port" SET "apikey-$quota_key" \
    '{"org_id":"bench","rate":1000000000,"per":1,"quota_max":1000000000000000,
      "quota_renewal_rate":3600,
      "access_rights":{"bench-quota":{"api_id":"bench-quota","versions":["Default"]}}}' >/dev/null
}

# write_js_apis: JavaScript APIs and "enable_jsvm" in the gateway's configuration: /jspre/, an
# API like /api/ with one pre hook (it sets a request header), and /virtual/hello, a virtual
# endpoint answering "hello" itself. Call after write_gateway_config.
write_js_apis() {
  cat >"$dir/pre.js" <<'JS'
var benchPre = new OrvJS.OrvMiddleware.NewMiddleware({});
benchPre.NewProcessRequest(function(request, session, spec) {
  request.SetHeaders["X-Bench"] = "1";
  return benchPre.ReturnData(request, {});
});
JS
  sed "s#\"api_id\": \"bench\"#\"api_id\": \"jspre\"#; s#\"/api/\"#\"/jspre/\"#; s#\"proxy\":#\"custom_middleware\": {\"pre\": [{\"name\": \"benchPre\", \"path\": \"$dir/pre.js\"}]},\n \"proxy\":#" \
    "$dir/apps/api.json" >"$dir/apps/jspre.json"
  local virtual_source
  virtual_source=$(printf '%s' "function hello() { return OrvJsResponse({Body: 'hello', Code: 200}, {}); }" | base64 -w0)
  cat >"$dir/apps/virtual.json" <<JSON
{"api_id": "virtual", "name": "virtual", "use_keyless": true,
 "proxy": {"listen_path": "/virtual/", "strip_listen_path": true,
           "target_url": "http://127.0.0.1:$upstream_port/"},
 "version_data": {"not_versioned": true, "versions": {"Default": {"name": "Default",
   "use_extended_paths": true, "extended_paths": {"virtual": [{"response_function_name": "hello",
     "function_source_type": "blob", "function_source_uri": "$virtual_source",
     "path": "/hello", "method": "GET"}]}}}}}
JSON
  sed -i 's#^{#{"enable_jsvm": true, #' "$dir/gateway.conf"
}

# write_shaped_api: the keyless API under /shaped/ that rewrites "/shaped/<rest>" to
# "/moved/<rest>" (the upstream then answers with a Location on its own host) and turns the
# answer's Location to https://api.example. Call after write_gateway_config.
write_shaped_api() {
  cat >"$dir/apps/shaped.json" <<JSON
{"api_id": "bench-shaped", "name": "bench-shaped", "use_keyless": true,
 "response_processors": [{"name": "header_transform", "options": {"rev_proxy_header_cleanup":
   {"headers": ["Location"], "target_host": "https://api.example"}}}],
 "proxy": {"listen_path": "/shaped/", "strip_listen_path": true,
           "target_url": "http://127.0.0.1:$upstream_port/"},
 "version_data": {"not_versioned": true, "versions": {"Default": {"name": "Default",
   "use_extended_paths": true, "extended_paths": {"url_rewrites": [{"path": "/{rest}",
   "method": "GET", "match_pattern": "^/shaped/(.*)", "rewrite_to": "/moved/\$1"}]}}}}}
JSON
}
