# The whole server for the GraphQL benchmarks; sourced by their scripts after bench/common.sh.

# Sets server_bin: the binary ORV_BIN names, or build/orv-analytics built now.
graphql_bench_server_bin() {
  if [[ -n ${ORV_BIN:-} ]]; then
    server_bin=$(realpath "$ORV_BIN")
    return
  fi
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
    cmake --build build --target orv-analytics >/dev/null
  server_bin=$PWD/build/orv-analytics
}

# start_graphql_bench_server [more configuration members]: the server on server_cpus with its
# store in the scratch folder `dir`, the Redis of scratch_with_redis, pages of 100 and the
# admin secret `secret`, plus the members given (JSON text after a comma); waits until it
# answers. Sets port, base and server.
start_graphql_bench_server() {
  port=$(free_port)
  cat >"$dir/orv_analytics.conf" <<EOC
{"listen_port": $port, "mongo_url": "embedded:$dir/store", "redis_host": "127.0.0.1",
 "redis_port": $redis_port, "home_dir": "$PWD/home", "admin_secret": "$secret", "page_size": 100
 ${1:+, $1}}
EOC
  taskset -c "$server_cpus" "$server_bin" --conf "$dir/orv_analytics.conf" >"$dir/server.log" 2>&1 &
  server=$!
  base="http://127.0.0.1:$port"
  for _ in $(seq 600); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' "$base/hello") == 200 ]] && break
    kill -0 "$server" 2>/dev/null || { cat "$dir/server.log" >&2; exit 1; }
    sleep 0.05
  done
}
