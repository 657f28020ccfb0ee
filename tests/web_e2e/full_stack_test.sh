#!/usr/bin/env bash
# The real agent in a virtual display: a job posted to the API is taken by the
# window's page through the bridge, and what the page publishes for it is read
# back with GET /v1/jobs/<id>. The YouTube job carries no duration, so its
# runner ends it at once as "error" with the catalog's message for that.
# Usage (under xvfb-run): full_stack_test.sh <varnet binary>
set -euo pipefail
binary=$1
# shellcheck source=../support/agent_session.sh
. "$(dirname "$0")/../support/agent_session.sh"
start_agent

post_job() {
  curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
    -d "{\"projectFingerprint\":\"fp\",\"sessionId\":\"s\",\"job\":{\"jobId\":\"$1\",\"platform\":\"youtube\",\"externalId\":\"v1\",\"canonicalUrl\":\"https://example.com/v1\"}}" \
    "$api/v1/jobs" || true
}

post_until_accepted post_job ready-probe

[ "$(post_job stack-1)" = 202 ] || fail "the job was not accepted"

record=
for _ in $(seq 200); do
  record=$(curl -s "$api/v1/jobs/stack-1")
  case "$record" in *'"status":"error"'* | *'"status":"done"'*) break ;; esac
  sleep 0.05
done

# The agent writes stored records with sorted keys.
case "$record" in
  '{"error":"O YouTube não informou a duração do VOD.","jobId":"stack-1","progress":null,"status":"error","updatedAt":"'????-??-??T??:??:??.???Z'"}') ;;
  *) fail "unexpected record for stack-1: $record" ;;
esac

log=$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log
grep -q 'comando(s) entregue(s) à WebView$' "$log" || fail "no command went through the bridge: $(grep -F 'entregue' "$log")"
if grep -q 'fallback HTTP' "$log"; then fail "the page fell back to GET /v1/commands: $(grep -F 'fallback' "$log")"; fi
echo "full-stack test passed: $record"
