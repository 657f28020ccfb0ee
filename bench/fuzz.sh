#!/usr/bin/env bash
# Runs every fuzz target (or those named as arguments) for RUNS executions
# (10,000,000 by default) from its seed corpus, JOBS at a time (3), and
# prints what each did. Inputs it finds go
# to a scratch folder; a crash leaves its input in build/fuzz/tests/fuzz.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

runs=${RUNS:-10000000}
jobs=${JOBS:-3}
out=build/fuzz/tests/fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run_one() {
  local target=$1
  mkdir -p "$scratch/$target"
  local start=$SECONDS
  if "$out/fuzz_$target" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "-artifact_prefix=$out/crash-$target-" "$scratch/$target" "tests/fuzz/corpus/$target" \
      >"$scratch/$target.log" 2>&1; then
    status=ok
  else
    status=CRASH
  fi
  local seconds=$((SECONDS - start))
  awk -v t="$target" -v s="$status" -v secs="$seconds" '
    /stat::number_of_executed_units/ { runs = $2 }
    /stat::new_units_added/ { found = $2 }
    /cov: / { for (i = 1; i <= NF; i++) if ($i == "cov:") cov = $(i + 1) }
    END { printf "%-18s %-6s %12s executions in %5d s (%d/s), coverage %s, %d new inputs\n",
                 t, s, runs, secs, secs ? runs / secs : runs, cov, found }' "$scratch/$target.log"
}
export -f run_one
export runs out scratch

if [ $# -gt 0 ]; then
  printf '%s\n' "$@"
else
  ls "$out" | sed -n 's/^fuzz_//p'
fi | xargs -P "$jobs" -I{} bash -c 'run_one {}'
