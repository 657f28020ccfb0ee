#!/usr/bin/env bash
# Drives the real local API with wrk: GET /v1/jobs/<id> and POST /v1/jobs,
# 64 keep-alive connections each, and nginx serving the same record as a
# static file under the same load. Prints requests per second, p99, and the
# API's GET as a ratio to nginx.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target api_bench_server >/dev/null

port=${PORT:-17942}
nginx_port=${NGINX_PORT:-17943}
duration=${DURATION:-10s}
threads=${THREADS:-4}
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

build/default/bench/api_bench_server "$port" >/dev/null &
pids+=($!)
base="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done
curl -s -X PUT -d '{"jobId":"bench","status":"running"}' "$base/v1/jobs/bench" >/dev/null
curl -s -X POST "$base/v1/webview-ready" >/dev/null

# The very bytes the API answers, as a file.
mkdir -p "$work/v1/jobs"
curl -s "$base/v1/jobs/bench" >"$work/v1/jobs/bench"
chmod -R a+rX "$work"
cat >"$work/nginx.conf" <<NGINX
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  open_file_cache max=16;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work;
    default_type application/json;
  }
}
NGINX
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/v1/jobs/bench" && break; sleep 0.1; done

cat >"$work/post.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  local body = '{"projectFingerprint":"fp","sessionId":"s","job":{"jobId":"bench-' .. n .. '","platform":"youtube"}}'
  return wrk.format("POST", "/v1/jobs", {["Content-Type"] = "application/json"}, body)
end
LUA

# "<req/s> <p99>" of one wrk run.
measure() {
  wrk -t"$threads" -c64 -d"$duration" --latency "$@" | awk '
    /Requests\/sec/ { rps = $2 }
    /^ +99%/ { p99 = $2 }
    END { print rps, p99 }'
}
row() { printf "%-26s %12s req/s   p99 %s\n" "$1" "$2" "$3"; }

read -r nginx_rps nginx_p99 < <(measure "http://127.0.0.1:$nginx_port/v1/jobs/bench")
read -r get_rps get_p99 < <(measure "$base/v1/jobs/bench")
read -r post_rps post_p99 < <(measure -s "$work/post.lua" "$base/v1/jobs")
row "nginx, the same file" "$nginx_rps" "$nginx_p99"
row "GET /v1/jobs/<id>" "$get_rps" "$get_p99"
row "POST /v1/jobs" "$post_rps" "$post_p99"
awk -v a="$get_rps" -v b="$nginx_rps" 'BEGIN { printf "GET /v1/jobs/<id> to nginx: %.2f\n", a / b }'
