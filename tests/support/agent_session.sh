# Sourced by the tests that drive the real agent binary: a private HOME and
# data folder, the agent started in the background and stopped on exit.
# Needs: $binary. Gives: $api, $work, $agent, fail, start_agent.

api=http://127.0.0.1:17842

fail() { echo "FAIL: $*" >&2; exit 1; }
if curl -s -o /dev/null --max-time 1 "$api/"; then
  fail "port 17842 is already taken; stop the program listening there and run again"
fi

work=$(mktemp -d)
agent=
cleanup() {
  if [ -n "$agent" ]; then
    kill "$agent" 2>/dev/null || true
    wait "$agent" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data
mkdir -p "$HOME"

# Starts the agent with the given arguments and waits until its API answers.
start_agent() {
  "$binary" "$@" >"$work/stdout.log" 2>"$work/stderr.log" &
  agent=$!
  for _ in $(seq 200); do curl -s -o /dev/null "$api/" && break; sleep 0.05; done
  kill -0 "$agent" 2>/dev/null || fail "the agent ended at start: $(cat "$work/stderr.log")"
}

# Runs the given command, which posts a job and prints the HTTP status, every
# 100 ms until the job is accepted: the page in the window reported ready.
post_until_accepted() {
  local status=000
  for _ in $(seq 300); do
    status=$("$@")
    [ "$status" = 202 ] && return 0
    sleep 0.1
  done
  fail "the page never reported ready (last answer $status); agent stderr: $(cat "$work/stderr.log")"
}
