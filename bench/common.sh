# Shared steps of the server benchmarks; sourced from the repository root by their run.sh.

# A loopback TCP port nothing listens on.
free_port() {
  for _ in $(seq 50); do
    local p=$((20000 + RANDOM % 20000))
    if ! (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then echo "$p"; return; fi
  done
  echo "no free port" >&2; exit 1
}

# Sets server_bin: the binary ORV_BIN names, or the benchmark target `$1` built in build/.
bench_server_bin() {
  if [[ -n ${ORV_BIN:-} ]]; then
    server_bin=$(realpath "$ORV_BIN")
    return
  fi
  export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=ON >/dev/null
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
    cmake --build build --target "$1" >/dev/null
  server_bin=build/bench/${1#orv_bench_}/$1
}

# Starts a throwaway redis-server in `$1` on a free port; sets redis_port and redis (its pid).
start_redis() {
  redis_port=$(free_port)
  redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no --dir "$1" \
    --logfile "$1/redis.log" --daemonize no >/dev/null 2>&1 &
  redis=$!
}
