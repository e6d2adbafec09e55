# Shared steps of the server benchmarks; sourced from the repository root by their run.sh.

# A loopback TCP port nothing listens on, below the kernel's range of ports for outgoing
# connections: a port of that range can be held by a client's socket (wrk's, a proxy's pool),
# which a listener could then not bind.
free_port() {
  local first_outgoing
  read -r first_outgoing _ </proc/sys/net/ipv4/ip_local_port_range
  ((first_outgoing > 21000)) || first_outgoing=40000
  for _ in $(seq 50); do
    local p=$((20000 + RANDOM % (first_outgoing - 20000)))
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

# A scratch folder `dir` with a throwaway redis-server in it (redis_port, redis), both gone
# when the script ends, together with the server whose pid the script puts in `server`.
scratch_with_redis() {
  dir=$(mktemp -d)
  start_redis "$dir"
  server=""
  trap scratch_with_redis_cleanup EXIT
}

scratch_with_redis_cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  kill "$redis" 2>/dev/null || true
  wait "$redis" 2>/dev/null || true
  rm -rf "$dir"
}

# Waits, up to ten minutes, for the benchmark server's "key <access key>" line in
# `$dir/server.out` and sets key; without it, shows the log `$1` and ends the script. Stops
# waiting as soon as the server (`server`, or `cg_pid` under callgrind) has exited.
await_server_key() {
  local pid=${server:-${cg_pid:-}}
  for _ in $(seq 6000); do
    grep -q '^key ' "$dir/server.out" 2>/dev/null && break
    [[ -z $pid ]] || kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  key=$(awk '$1=="key" {print $2}' "$dir/server.out")
  [[ -n $key ]] || { cat "$1" >&2; exit 1; }
}

# Starts a throwaway redis-server in `$1` on a free port; sets redis_port and redis (its pid).
# REDIS_CPUS pins it (as SERVER_CPUS pins the server): unpinned, the scheduler may put it on the
# server's or wrk's CPUs in one run and not in the next, which moves the figures of both.
start_redis() {
  redis_port=$(free_port)
  ${REDIS_CPUS:+taskset -c "$REDIS_CPUS"} redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no --dir "$1" \
    --logfile "$1/redis.log" --daemonize no >/dev/null 2>&1 &
  redis=$!
  for _ in $(seq 100); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.05; done
}

# A scratch directory with a Redis server in it for a callgrind run; both go at exit, with the
# profiled server (cg_pid) when one runs. Sets dir, cg_pid, redis and redis_port.
callgrind_scratch() {
  dir=$(mktemp -d)
  cg_pid=""
  trap callgrind_cleanup EXIT
  start_redis "$dir"
}
callgrind_cleanup() {
  if [[ -n $cg_pid ]]; then kill "$cg_pid" 2>/dev/null || true; wait "$cg_pid" 2>/dev/null || true; fi
  kill "$redis" 2>/dev/null || true
  wait "$redis" 2>/dev/null || true
  rm -rf "$dir"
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

# start_nginx <dir> <cpus> <server blocks> [first lines] [blocks after http]: nginx on `cpus`
# (one worker per CPU, no access log) serving the given server blocks, with its own files under
# <dir>/nginx; the first lines (load_module, say) and the blocks after http (a stream block)
# stand at the top level. Sets nginx_pid.
# Its workers run as the caller (started by root they would otherwise be "nobody", who may
# not enter a scratch folder made by mktemp and fails every request that needs a temporary
# file). The caller waits until it answers.
start_nginx() {
  local dir=$1 cpus=$2 servers=$3 first=${4:-} after=${5:-} workers
  workers=$(taskset -c "$cpus" nproc)
  mkdir -p "$dir/nginx"
  cat >"$dir/nginx.conf" <<CONF
$first
worker_processes $workers;
$([[ $(id -u) == 0 ]] && echo "user root;")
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
$after
CONF
  taskset -c "$cpus" "$nginx_bin" -c "$dir/nginx.conf" -e "$dir/nginx/error.log" \
    >"$dir/nginx/out.log" 2>&1 &
  nginx_pid=$!
}

# Sets up measure: the clock tick in microseconds and whether perf may count the servers'
# system calls (as root, or with perf_event_paranoid low enough). Call once before measuring.
measure_setup() {
  tick_us=$((1000000 / $(getconf CLK_TCK)))
  count_syscalls=""
  if command -v perf >/dev/null &&
    perf stat -x, -e raw_syscalls:sys_enter -p "$$" -o /dev/null -- true 2>/dev/null; then
    count_syscalls=1
  fi
}

# measure <pids> <connections> <url> [wrk options]: one wrk run on `client_cpus` for `seconds`
# against the servers whose processes are `pids` (files go to `dir`). Prints "requests/s
# p99_ms µs_per_request calls_per_request errors client_busy upstream_busy": the servers' CPU
# time per request (less sensitive to other work on a shared machine than the rate) and their
# system calls per request (0 without perf), the failed requests (non-2xx answers and socket
# errors), and how busy the client's CPUs and those of `upstream_cpus` (when set; else -1)
# were, from 0 to 1: near 1, the rate measures wrk or the upstream, not the server.
measure() {
  local pids=$1 conns=$2 url=$3; shift 3
  local before after out calls=0 client_before upstream_before
  local client=(taskset -c "$client_cpus" wrk -t $((conns < 2 ? 1 : 2)) -c "$conns" -d "${seconds}s" --latency "$@" "$url")
  client_before=$(cpu_busy_ticks "$client_cpus")
  upstream_before=$(cpu_busy_ticks "${upstream_cpus:-}")
  # shellcheck disable=SC2086
  before=$(cpu_ticks $pids)
  if [[ -n $count_syscalls ]]; then
    out=$(perf stat -x, -e raw_syscalls:sys_enter -p "$(tr ' ' ',' <<<"${pids% }")" \
      -o "$dir/syscalls" -- "${client[@]}")
    calls=$(awk -F, '/raw_syscalls/ {print $1}' "$dir/syscalls")
  else
    out=$("${client[@]}")
  fi
  # shellcheck disable=SC2086
  after=$(cpu_ticks $pids)
  local client_busy upstream_busy
  client_busy=$(busy_share "$client_before" "$(cpu_busy_ticks "$client_cpus")")
  upstream_busy=$(busy_share "$upstream_before" "$(cpu_busy_ticks "${upstream_cpus:-}")")
  awk -v ticks=$((after - before)) -v tick_us="$tick_us" -v calls="$calls" \
    -v busy="$client_busy $upstream_busy" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; return v * 1000 }
    / requests in / {n = $1} /^Requests\/sec:/ {r = $2} /^ +99%/ {p = ms($2)}
    /Non-2xx/ {e += $NF} /Socket errors/ {gsub(/,/, ""); e += $4 + $6 + $8 + $10}
    END {printf "%s %.2f %.2f %.2f %d %s\n", r, p, (n > 0 ? ticks * tick_us / n : 0), (n > 0 ? calls / n : 0), e, busy}' \
    <<<"$out"
}

# cpu_numbers <list as taskset -c takes it, e.g. 0-1,3>: the CPU numbers, one a line.
cpu_numbers() {
  local part
  local -a parts
  IFS=, read -r -a parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

# cpu_busy_ticks <cpu list>: "busy total" clock ticks of those CPUs so far (/proc/stat: user
# to steal; guest time is counted in user already), busy being all but idle and waiting for the
# disk; "0 0" for an empty list.
cpu_busy_ticks() {
  [[ -n $1 ]] || { echo "0 0"; return; }
  awk -v want=" $(cpu_numbers "$1" | tr '\n' ' ')" '
    $1 ~ /^cpu[0-9]+$/ && index(want, " " substr($1, 4) " ") {
      t = 0; for (i = 2; i <= 9; i++) t += $i
      busy += t - $5 - $6; total += t
    }
    END {print busy + 0, total + 0}' /proc/stat
}

# busy_share <"busy total" before> <"busy total" after>: the busy share between them, 0 to 1
# (-1 when no time passed on those CPUs, as for an empty list).
busy_share() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    total = y[2] - x[2]
    if (total <= 0) print -1; else printf "%.2f\n", (y[1] - x[1]) / total
  }'
}

# The median of the numbers on standard input, one a line.
# negotiated <port> [server name]: the protocol and cipher suite a default OpenSSL client settles
# on with the TLS server at the loopback port.
negotiated() {
  openssl s_client -connect "127.0.0.1:$1" -servername "${2:-localhost}" </dev/null 2>/dev/null |
    awk -F', ' '/^New, / {sub(/^Cipher is /, "", $3); print $2, $3}'
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# cpu_ticks <pid>...: user and system time so far of the processes, in clock ticks.
cpu_ticks() {
  local total=0 p
  for p in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done
  echo "$total"
}

# The sample configuration of the dashboard server with its own port, an embedded store in
# `$3`, a Redis port nothing listens on (unless `$5` names one), the source tree as home (for
# the templates and the portal files), TLS on or off (`$4`: true or false) with the certificate
# `$3`/cert.pem and key `$3`/key.pem.
#   write_dashboard_conf <conf file> <port> <dir> <use_ssl> [redis port]
write_dashboard_conf() {
  local conf=$1 port=$2 dir=$3 use_ssl=$4 redis_port=${5:-$(free_port)}
  sed -e "s/\"listen_port\": [0-9]*/\"listen_port\": $port/" \
    -e "s|\"mongo_url\": \"[^\"]*\"|\"mongo_url\": \"embedded:$dir/$(basename "$conf")-store\"|" \
    -e "s/\"redis_port\": [0-9]*/\"redis_port\": $redis_port/" \
    -e "s|\"home_dir\": \"[^\"]*\"|\"home_dir\": \"$PWD/home\"|" \
    -e "s|\"use_ssl\": false|\"use_ssl\": $use_ssl|" \
    -e "s|\"certificates\": null|\"certificates\": [{\"domain_name\": \"localhost\", \"cert_file\": \"$dir/cert.pem\", \"key_file\": \"$dir/key.pem\"}]|" \
    home/orv_analytics.conf >"$conf"
}

# Instruction counts of a server under callgrind: on a shared machine a steadier measure than
# rates or CPU time, which other work on the same cores disturbs. The server runs with the
# counting off until the first measurement, with SERVER_PRELOAD (if set) preloaded into it.
#   callgrind_start <out dir> <cpus> <command...>   sets cg_pid (the server under valgrind);
#                                                   its output goes to <out dir>/server.out
#   callgrind_per_request <url> [wrk options]       prints "<instructions per request> <requests>"
# Counts are of user space only (the kernel's share is not seen) over CG_SECONDS (default 10)
# of wrk on CG_CONNECTIONS (default 4) connections, after a short warm-up; the command in
# CG_BEFORE, if any, runs between the warm-up and the counted run.
callgrind_start() {
  local out=$1 cpus=$2; shift 2
  cg_out=$out/callgrind.out
  env ${SERVER_PRELOAD:+LD_PRELOAD=$SERVER_PRELOAD} \
    taskset -c "$cpus" valgrind --tool=callgrind --instr-atstart=no \
    --callgrind-out-file="$cg_out" "$@" >"$out/server.out" 2>"$out/callgrind.log" &
  cg_pid=$!
}
callgrind_per_request() {
  local url=$1; shift
  local client_cpus=${CLIENT_CPUS:-2-3} seconds=${CG_SECONDS:-10} conns=${CG_CONNECTIONS:-4}
  callgrind_control -i on "$cg_pid" >/dev/null 2>&1
  taskset -c "$client_cpus" wrk -t 1 -c "$conns" -d 2s "$@" "$url" >/dev/null
  rm -f "$cg_out".*
  ${CG_BEFORE:-} >/dev/null
  callgrind_control -z "$cg_pid" >/dev/null 2>&1
  local out
  out=$(taskset -c "$client_cpus" wrk -t 1 -c "$conns" -d "${seconds}s" "$@" "$url")
  callgrind_control -d "$cg_pid" >/dev/null 2>&1
  local requests instructions
  requests=$(awk '/ requests in / {print $1}' <<<"$out")
  instructions=$(cat "$cg_out".* | awk '/^summary:/ {s += $2} END {print s + 0}')
  awk -v i="$instructions" -v n="$requests" 'BEGIN {printf "%.0f %d\n", (n > 0 ? i / n : 0), n}'
}

# callgrind_route <label> <path> [wrk options]: one row of a callgrind table, the instructions per
# request of $base<path> under wrk; with CG_KEEP set, the route's profile is kept there.
callgrind_route() {
  local label=$1 path=$2; shift 2
  read -r per n < <(callgrind_per_request "$base$path" "$@")
  printf "%-40s %14s %10s\n" "$label" "$per" "$n"
  if [[ -n ${CG_KEEP:-} ]]; then
    mkdir -p "$CG_KEEP"
    cat "$cg_out".* >"$CG_KEEP/$(tr -c 'a-z0-9\n' _ <<<"$label" | head -c 40).out"
  fi
}
