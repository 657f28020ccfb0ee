#!/usr/bin/env bash
# What the agent sets up before its API listens: the log file, so a request
# answered at once is logged there, and its own pairing links, so a link that a
# second launch forwards the moment the API answers is the newer one and stays.
# Usage (under xvfb-run): startup_order_test.sh <varnet binary>
set -euo pipefail
binary=$1
# shellcheck source=../support/agent_session.sh
. "$(dirname "$0")/../support/agent_session.sh"

link() { echo "orlenta://connect?token=$1&origin=https%3A%2F%2Fapp.orlenta.example%2F"; }
own=own-link-token-0123456789abcdef0123
forwarded=forwarded-link-token-0123456789ab

start_agent "$(link "$own")"
job='{"projectFingerprint":"fp","sessionId":"s","job":{"jobId":"early-1","platform":"kick"}}'
curl -s -o /dev/null -X POST -H 'Content-Type: application/json' -d "$job" "$api/v1/jobs"
env -u DISPLAY "$binary" "$(link "$forwarded")" 2>"$work/second.log" || true
grep -q 'Orlenta Varnet já está em execução.' "$work/second.log" || fail "second launch said: $(cat "$work/second.log")"

sleep 1  # long enough for a window to open, after which an unordered start-up would store its own link
connected() { curl -s "$api/v1/handshake/status?token=$1" | grep -q '"connected":true'; }
connected "$forwarded" || fail "the forwarded link was replaced: $(curl -s "$api/v1/handshake/status?token=$forwarded")"
if connected "$own"; then fail "the launch's own link came after the forwarded one"; fi
grep -q '\[jobs\] job early-1 recusado' "$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log" ||
  fail "the log file lacks the first request's line"
echo "start-up order test passed"
