# Sourced by the tests that drive the real agent's window with a test build
# of its page, the fake speech server as its engine and a fake service.
# Needs: $binary, $overlay, $web. Gives what agent_session.sh gives, plus
# $support, helpers, wait_port_file, build_test_page, install_fake_engine,
# start_fake_service ($service), start_kick_hls ($hls) and start_window.

support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=agent_session.sh
. "$support/agent_session.sh"
if curl -s -o /dev/null --max-time 1 http://127.0.0.1:17843/; then
  fail "port 17843 is already taken; stop the program listening there and run again"
fi

helpers=()
trap 'for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done; cleanup' EXIT

wait_port_file() {
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  fail "no port in $1"
}

# The page built with the test configuration into $work/dist; the caller's
# environment names the fakes it points at.
build_test_page() {
  (cd "$web" && npx vite build --config tests/window/vite.window.config.ts --outDir "$work/dist" --emptyOutDir \
    --logLevel error) >"$work/build.log" 2>&1 || fail "test build of the page failed: $(cat "$work/build.log")"
}

# The fake speech server installed as the agent's engine (a sparse model of
# the smallest size), so the page's status command finds it and the agent
# starts it on the engine's port. Arguments are further --fake- options.
install_fake_engine() {
  local engine=$XDG_DATA_HOME/com.orlenta.varnet/native-whisper
  mkdir -p "$engine"
  truncate -s 104857600 "$engine/ggml-large-v3-turbo-q8_0.bin"
  python3 "$support/fake_whisper_server.py" --fake-text "olá mundo|tudo bem" \
    --fake-record-requests "$work/speech.jsonl" "$@" --fake-write-launcher "$engine/whisper-server"
}

# The fake service, recording into $work/service.jsonl; arguments go to it.
start_fake_service() {
  python3 "$support/fake_extension_service.py" --port-file "$work/service.port" --record "$work/service.jsonl" "$@" &
  helpers+=($!)
  wait_port_file "$work/service.port"
  service=http://127.0.0.1:$(cat "$work/service.port")
}

# The fake Kick host serving the folder $1, recording each request's path into
# $work/hls.log; further arguments go to it.
start_kick_hls() {
  local root=$1
  shift
  python3 "$support/fake_kick_hls.py" --root "$root" --port-file "$work/hls.port" --record "$work/hls.log" "$@" &
  helpers+=($!)
  wait_port_file "$work/hls.port"
  hls=http://127.0.0.1:$(cat "$work/hls.port")
}

# The agent with the test page served through its own scheme.
start_window() {
  VARNET_TEST_WEB_PREFIX=/com/orlenta/varnet/web VARNET_TEST_WEB_DIST=$work/dist LD_PRELOAD=$overlay start_agent
}
