#!/usr/bin/env bash
# Validation speed of our validator against ajv (draft-04, all errors) on the largest schema we
# ship (the configuration schema of the lint command) with a valid and an invalid document,
# measured in CPU time per operation so that other load on the machine disturbs them less,
# in the same run; prints each figure in ns per operation and the ratios ours/ajv (below 1 is
# faster than ajv).
#
#   bash bench/jsonschema/run.sh [milliseconds per figure] [rounds]
#
# Each figure is the median of `rounds` runs; the two programs take turns so that a change in
# machine load hits both.
set -euo pipefail
cd "$(dirname "$0")/../.."
ms=${1:-1000}
rounds=${2:-3}

export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=ON >/dev/null
cmake --build build --target orv_bench_jsonschema >/dev/null
(cd bench/jsonschema/ajv && npm ci --no-audit --no-fund --silent >/dev/null)

root=$PWD
schema=$root/home/cli/linter/schema.json
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp home/orv_analytics.conf "$dir/valid.json"
# The sample configuration with wrong types, out-of-range numbers, a bad enum value, a path and
# a host that fail their formats, and unknown members.
node -e '
  const c = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  c.listen_port = "3000"; c.redis_port = 70000; c.page_size = -1; c.home_dir = "/no/such/dir";
  c.redis_host = "redis:6379"; c.extra_member = 1; c.security.login_failure_ip_limit = "x";
  c.audit.format = "xml"; c.host_config.unknown = true; c.redis_addrs = ["a", 1];
  process.stdout.write(JSON.stringify(c, null, 4));
' home/orv_analytics.conf >"$dir/invalid.json"

# The configuration's paths (home_dir ".", the node schema) are relative to its home folder,
# where the server runs: both validators run there.
cd home
for round in $(seq "$rounds"); do
  "$root/build/bench/jsonschema/orv_bench_jsonschema" "$schema" "$dir/valid.json" "$dir/invalid.json" "$ms" \
    | sed "s/^/ours /" >>"$dir/figures"
  node "$root/bench/jsonschema/ajv/ajv_bench.js" "$schema" "$dir/valid.json" "$dir/invalid.json" "$ms" \
    | sed "s/^/ajv /" >>"$dir/figures"
done
cd "$root"

awk '
  { values[$1 " " $2] = values[$1 " " $2] " " $3 }
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((n + 1) / 2)]
  }
  END {
    split("validate_valid validate_invalid parse_validate_valid parse_validate_invalid", cases, " ")
    printf "errors in the invalid document: ours %s, ajv %s\n", median(values["ours errors_in_invalid"]), median(values["ajv errors_in_invalid"])
    printf "%-24s %12s %12s %8s\n", "case (ns/op)", "ours", "ajv", "ours/ajv"
    for (i = 1; i <= 4; i++) {
      o = median(values["ours " cases[i]]); a = median(values["ajv " cases[i]])
      printf "%-24s %12.1f %12.1f %8.2f\n", cases[i], o, a, o / a
    }
  }' "$dir/figures"
