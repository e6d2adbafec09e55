#!/usr/bin/env bash
# Change-to-subscriber latency of signed cluster notifications (2048-bit RSA key) on a
# throwaway redis-server.
#
#   bash bench/gatewaylink/run.sh [changes]
set -euo pipefail
cd "$(dirname "$0")/../.."
changes=${1:-1000}

export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=ON >/dev/null
cmake --build build --target orv_bench_gatewaylink >/dev/null

dir=$(mktemp -d)
port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 10000))
  if ! redis-cli -p "$candidate" ping >/dev/null 2>&1; then port=$candidate; break; fi
done
[[ -n $port ]] || { echo "no free port" >&2; exit 1; }
redis-server --port "$port" --bind 127.0.0.1 --save "" --appendonly no --dir "$dir" \
  --logfile "$dir/redis.log" --daemonize no &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do redis-cli -p "$port" ping >/dev/null 2>&1 && break; sleep 0.05; done

openssl genrsa -traditional -out "$dir/private.pem" 2048 2>/dev/null
ORV_LOGLEVEL=error build/bench/gatewaylink/orv_bench_gatewaylink "127.0.0.1:$port" "$dir/private.pem" "$changes"
