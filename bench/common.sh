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

# Installs wrk and nginx when they are missing (nginx is only run by the benchmarks, on a
# loopback port, from a configuration of their own; the package's service is not started).
# Sets nginx_bin.
need_wrk_nginx() {
  local need=()
  command -v wrk >/dev/null || need+=(wrk)
  command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || need+=(nginx)
  if ((${#need[@]})); then
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    # RUNLEVEL=1 keeps the package scripts from starting the nginx service.
    $sudo env RUNLEVEL=1 DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      --no-install-recommends "${need[@]}" >/dev/null
  fi
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
}

# start_nginx <dir> <cpus> <server blocks>: nginx on `cpus` (one worker per CPU, no access
# log) serving the given server blocks, with its own files under <dir>/nginx; sets nginx_pid.
# The caller waits until it answers.
start_nginx() {
  local dir=$1 cpus=$2 servers=$3 workers
  workers=$(taskset -c "$cpus" nproc)
  mkdir -p "$dir/nginx"
  cat >"$dir/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/nginx/body;
  proxy_temp_path $dir/nginx/proxy;
  fastcgi_temp_path $dir/nginx/fastcgi;
  uwsgi_temp_path $dir/nginx/uwsgi;
  scgi_temp_path $dir/nginx/scgi;
$servers
}
CONF
  taskset -c "$cpus" "$nginx_bin" -c "$dir/nginx.conf" -e "$dir/nginx/error.log" \
    >"$dir/nginx/out.log" 2>&1 &
  nginx_pid=$!
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# cpu_ticks <pid>...: user and system time so far of the processes, in clock ticks.
cpu_ticks() {
  local total=0 p
  for p in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done
  echo "$total"
}
