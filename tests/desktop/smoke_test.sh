#!/usr/bin/env bash
# The real agent in a virtual display: its API refuses jobs until the page in
# its window reports ready through the bridge, a second launch hands its
# pairing link over and ends, the start-up is logged in a private log, and the
# drawn window is photographed.
# Usage (under xvfb-run): smoke_test.sh <varnet binary> <screenshot.png>
set -euo pipefail
binary=$1
screenshot=$2
# shellcheck source=../support/agent_session.sh
. "$(dirname "$0")/../support/agent_session.sh"
start_agent

job='{"projectFingerprint":"fp","sessionId":"s","job":{"jobId":"smoke-1","platform":"kick","externalId":"vod-1"}}'
post_job() { curl -s -o "$work/answer.json" -w '%{http_code}' -X POST -H 'Content-Type: application/json' -d "$job" "$api/v1/jobs"; }

first=$(post_job)
[ "$first" = 503 ] || fail "first job answered $first, expected 503 before the page is ready"
grep -q '"code":"varnet-ui-unavailable"' "$work/answer.json" || fail "503 without varnet-ui-unavailable: $(cat "$work/answer.json")"

post_until_accepted post_job

token=$(printf 'smoke-token-%.0s' 1 2 3)
link="orlenta://connect?token=$token&origin=https%3A%2F%2Fapp.orlenta.example%2F"
set +e
env -u DISPLAY "$binary" "$link" 2>"$work/second.log"
second_status=$?
set -e
[ "$second_status" -ne 0 ] || fail "the second launch exited 0"
grep -q 'Orlenta Varnet já está em execução.' "$work/second.log" || fail "second launch said: $(cat "$work/second.log")"

pairing=$(curl -s "$api/v1/handshake/status?token=$token")
case "$pairing" in
  '{"connected":true,"receivedAt":"'*'","siteOrigin":"https://app.orlenta.example"}') ;;
  *) fail "pairing not reported: $pairing" ;;
esac

# The first sizing runs 250 ms after start-up, or later on a loaded machine.
geometry() { xwininfo -name "Brixley Varnet" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
for _ in $(seq 200); do [ "$(geometry)" = 1000x720 ] && break; sleep 0.05; done
[ "$(geometry)" = 1000x720 ] || fail "window is $(geometry), expected 1000x720"

grep -q '\[jobs\] job smoke-1 enfileirado (platform kick)' "$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log" ||
  fail "the log file lacks the queued job"
grep -q "\[app\] Brixley Varnet 0.1.21 pronto: API em $api, dados em $XDG_DATA_HOME/com.orlenta.varnet\$" "$work/stdout.log" ||
  fail "standard output lacks the ready line: $(cat "$work/stdout.log")"
modes=$(stat -c %a "$XDG_DATA_HOME/com.orlenta.varnet/logs" "$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log" | tr '\n' ' ')
[ "$modes" = "700 600 " ] || fail "log folder and file modes are $modes, expected 700 600"

# The page asks for the engine's status right after its first draw.
log=$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log
for _ in $(seq 100); do grep -q '\[native\] status' "$log" && break; sleep 0.1; done
grep -q '\[native\] status' "$log" || fail "the page never asked for the engine's status"
sleep 1  # the window paints after the draw
import -window root "$screenshot"

# A session's SIGTERM ends the agent as closing its window does.
kill -TERM "$agent"
for _ in $(seq 100); do kill -0 "$agent" 2>/dev/null || break; sleep 0.05; done
kill -0 "$agent" 2>/dev/null && fail "the agent still runs 5 s after SIGTERM"
wait "$agent" || fail "the agent ended with status $? after SIGTERM"
agent=
grep -q '\[app\] Brixley Varnet encerrado$' "$work/stdout.log" || fail "standard output lacks the end line: $(tail -3 "$work/stdout.log")"
echo "smoke test passed; screenshot at $screenshot"
