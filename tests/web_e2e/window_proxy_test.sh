#!/usr/bin/env bash
# The real agent and its window behind a proxy named in every variable that
# a program reads (lower and upper case, with a no_proxy entry of the user's
# own): the page reports ready and the editor route reaches the speech server,
# both over loopback and never through the proxy, while the page's call to
# an outside host still goes through it.
# Usage (under xvfb-run): window_proxy_test.sh <varnet binary>
set -euo pipefail
agent_binary=$1
# shellcheck source=../support/window_session.sh
. "$(cd "$(dirname "$0")/../support" && pwd)/window_session.sh"

start_fake_service
python3 "$support/recording_proxy.py" --port-file "$work/proxy.port" --record "$work/proxy.jsonl" \
  --outside "${service##*:}" &
helpers+=($!)
wait_port_file "$work/proxy.port"
install_fake_engine

proxy=http://127.0.0.1:$(cat "$work/proxy.port")
behind_proxy() {
  exec env http_proxy="$proxy" HTTP_PROXY="$proxy" https_proxy="$proxy" HTTPS_PROXY="$proxy" \
    all_proxy="$proxy" ALL_PROXY="$proxy" no_proxy=corp.example NO_PROXY=corp.example "$agent_binary" "$@"
}
binary=behind_proxy
start_agent

# The service is reached as an outside host, which only the proxy knows.
post_job() {
  curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
    -d "{\"projectFingerprint\":\"fp\",\"sessionId\":\"s\",\"siteOrigin\":\"http://service.example:8080\",\"job\":{\"jobId\":\"$1\",\"platform\":\"youtube\",\"externalId\":\"v1\",\"canonicalUrl\":\"https://www.youtube.com/watch?v=v1\",\"durationSec\":60}}" \
    "$api/v1/jobs" || true
}
post_until_accepted post_job proxy-1

wav=$work/clip.wav
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=1" -ac 1 "$wav"
answer=$(curl -s -w '\n%{http_code}' -X POST -H 'Origin: https://orlenta.example' -H 'Content-Type: audio/wav' \
  --data-binary "@$wav" "$api/v1/editor-transcription?language=pt")
[ "${answer##*$'\n'}" = 200 ] || fail "the editor route answered: $answer; the proxy saw: $(cat "$work/proxy.jsonl")"
case "$answer" in *'olá mundo'*) ;; *) fail "no transcript from the speech server: $answer" ;; esac

for _ in $(seq 200); do
  grep -q 'service.example' "$work/proxy.jsonl" && break
  sleep 0.05
done
grep -q '"target": "http://service.example:8080/api/extension/youtube-captions?' "$work/proxy.jsonl" ||
  fail "the page's call to the outside host did not go through the proxy: $(cat "$work/proxy.jsonl")"
if grep -q '"loopback": true' "$work/proxy.jsonl"; then
  fail "loopback requests went to the proxy: $(grep '"loopback": true' "$work/proxy.jsonl")"
fi
echo "window proxy test passed: $(wc -l <"$work/proxy.jsonl") request(s) through the proxy, none to loopback"
