#!/usr/bin/env bash
# Drives the real local API with wrk: GET /v1/jobs/<id> and POST /v1/jobs,
# 64 keep-alive connections each. Prints requests per second and p99.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target api_bench_server >/dev/null

port=${PORT:-17942}
duration=${DURATION:-10s}
threads=${THREADS:-$(nproc)}
build/default/bench/api_bench_server "$port" >/dev/null &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

base="http://127.0.0.1:$port"
curl -s -X PUT -d '{"jobId":"bench","status":"running"}' "$base/v1/jobs/bench" >/dev/null
curl -s -X POST "$base/v1/webview-ready" >/dev/null

script=$(mktemp)
trap 'kill $server 2>/dev/null; rm -f "$script"' EXIT
cat >"$script" <<'LUA'
local n = 0
request = function()
  n = n + 1
  local body = '{"projectFingerprint":"fp","sessionId":"s","job":{"jobId":"bench-' .. n .. '","platform":"youtube"}}'
  return wrk.format("POST", "/v1/jobs", {["Content-Type"] = "application/json"}, body)
end
LUA

report() {
  awk -v name="$1" '
    /Requests\/sec/ { rps = $2 }
    /^ +99%/ { p99 = $2 }
    END { printf "%-22s %12s req/s   p99 %s\n", name, rps, p99 }'
}
wrk -t"$threads" -c64 -d"$duration" --latency "$base/v1/jobs/bench" | report "GET /v1/jobs/<id>"
wrk -t"$threads" -c64 -d"$duration" --latency -s "$script" "$base/v1/jobs" | report "POST /v1/jobs"
