#!/usr/bin/env bash
# The real agent in a virtual display: when the process of the page in its
# window dies, the agent logs it and loads the interface again, which
# reports itself ready once more.
# Usage (under xvfb-run): page_crash_test.sh <varnet binary>
set -euo pipefail
binary=$1
# shellcheck source=../support/agent_session.sh
. "$(dirname "$0")/../support/agent_session.sh"
start_agent
log=$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log

ready_at() { curl -s "$api/health" | sed -n 's/.*"webviewReadyAt":"\([0-9]*\)".*/\1/p'; }
# Waits until the page has reported ready later than the given epoch second.
wait_ready_after() {
  for _ in $(seq 300); do
    local stamp
    stamp=$(ready_at)
    [ -n "$stamp" ] && [ "$stamp" -gt "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# The agent's descendants named WebKitWebProcess.
web_processes() {
  local pids=$agent all=$agent
  while [ -n "$pids" ]; do
    pids=$(for p in $pids; do pgrep -P "$p" || true; done | tr '\n' ' ')
    all="$all $pids"
  done
  for p in $all; do
    case "$(cat "/proc/$p/comm" 2>/dev/null)" in WebKitWebProces*) echo "$p" ;; esac  # comm keeps 15 characters
  done
  return 0
}

wait_ready_after 0 || fail "the page never reported ready; agent stderr: $(cat "$work/stderr.log")"
page=$(web_processes)
[ -n "$page" ] || fail "no web process found under the agent"
for p in $page; do kill -9 "$p"; done

for _ in $(seq 100); do grep -q 'o processo da página terminou' "$log" && break; sleep 0.1; done
grep -q '\[window\] o processo da página terminou (falha); recarregando a interface' "$log" ||
  fail "the crash was not logged: $(tail -5 "$log")"
# Reports stamped after this second can only come from the reloaded page.
sleep 1
crashed_at=$(date +%s)
wait_ready_after "$crashed_at" || fail "no ready report after the crash (last $(ready_at), crash at $crashed_at)"
kill -0 "$agent" 2>/dev/null || fail "the agent ended"
echo "page crash test passed"
