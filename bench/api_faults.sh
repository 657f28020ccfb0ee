#!/usr/bin/env bash
# The local API under hostile load with a desktop's descriptor limit
# (ulimit -n 1024): wrk -c64 drives GET /v1/jobs/<id> alone, then again
# while 2,000 idle connections and 100 slowloris clients press on the
# server. Prints the healthy requests per second as a ratio to the run
# alone, the worst healthy latency, and the server's threads and descriptors
# before, during and after.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target api_bench_server >/dev/null

port=${PORT:-17944}
duration=${DURATION:-10}
threads=${THREADS:-4}
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

(ulimit -n 1024 && exec build/default/bench/api_bench_server "$port" >/dev/null) &
server=$!
pids+=("$server")
base="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done
curl -s -X PUT -d '{"jobId":"bench","status":"running"}' "$base/v1/jobs/bench" >/dev/null

usage() {
  printf "threads %4s  descriptors %4s" "$(awk '/^Threads:/ { print $2 }' "/proc/$server/status")" \
    "$(ls "/proc/$server/fd" | wc -l)"
}
# "<req/s> <max latency> <non-2xx>" of one wrk run.
measure() {
  wrk -t"$threads" -c64 -d"${duration}s" --latency "$base/v1/jobs/bench" | awk '
    /Requests\/sec/ { rps = $2 }
    /^ +Latency / && $2 != "Distribution" { worst = $4 }
    /Non-2xx/ { bad = $5 }
    END { print rps, worst, bad + 0 }'
}

before=$(usage)
read -r alone_rps alone_worst _ < <(measure)

measure >"$root/build/default/bench/faults.out" &
wrk_pid=$!
sleep 1  # wrk's connections are in: the crowd comes after them, as it would on a running agent
python3 bench/fault_clients.py "$port" 2000 100 &
crowd=$!
pids+=("$crowd")
sleep $((duration / 2))
during=$(usage)
wait "$wrk_pid"
read -r load_rps load_worst load_bad <"$root/build/default/bench/faults.out"
kill "$crowd"
wait "$crowd" 2>/dev/null || true
sleep 2
after=$(usage)

printf "%-34s %12s req/s   worst %s\n" "GET /v1/jobs/<id> alone" "$alone_rps" "$alone_worst"
printf "%-34s %12s req/s   worst %s   non-2xx %s\n" "the same with 2,000 idle + 100 slow" "$load_rps" "$load_worst" \
  "$load_bad"
awk -v a="$load_rps" -v b="$alone_rps" 'BEGIN { printf "healthy req/s under faults to alone: %.2f\n", a / b }'
echo "before: $before"
echo "during: $during"
echo "after:  $after"
