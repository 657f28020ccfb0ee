#!/usr/bin/env bash
# The real agent in a virtual display with a test build of its page (served
# through the agent's own scheme by a preloaded lookup of its compiled-in
# files): a YouTube job queued through the API has its one window cut by
# ffmpeg.wasm in the WebKitGTK window, recognised by the (fake) speech server
# that the agent finds as its engine and starts on the engine's port, and
# uploaded to a fake service; all checked from outside.
# Usage (under xvfb-run): window_transcription_test.sh <varnet binary> <overlay library> <web folder>
set -euo pipefail
binary=$1
overlay=$2
web=$3
# shellcheck source=../support/window_session.sh
. "$(cd "$(dirname "$0")/../support" && pwd)/window_session.sh"

build_test_page

# PCM in, so the window must match Debian's ffmpeg byte for byte (a floating-point decoder may round differently).
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=330:duration=20" -ac 2 -ar 44100 -c:a pcm_s16le \
  "$work/media.wav"
ffmpeg -hide_banner -loglevel error -ss 0 -t 300 -i "$work/media.wav" -vn -ac 1 -ar 16000 -f wav "$work/reference.wav"

install_fake_engine
start_fake_service --media "$work/media.wav"
start_window

post_job() {
  curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
    -d "{\"projectFingerprint\":\"fp\",\"sessionId\":\"session-w\",\"siteOrigin\":\"$service\",\"job\":{\"jobId\":\"$1\",\"platform\":\"youtube\",\"externalId\":\"v1\",\"canonicalUrl\":\"https://example.com/v1\",\"durationSec\":20,\"audioUrl\":\"$service/media\"}}" \
    "$api/v1/jobs" || true
}

post_until_accepted post_job window-1

record=
for _ in $(seq 1200); do
  record=$(curl -s "$api/v1/jobs/window-1")
  case "$record" in *'"status":"error"'* | *'"status":"done"'*) break ;; esac
  sleep 0.05
done

python3 - "$record" "$work/speech.jsonl" "$work/service.jsonl" "$work/reference.wav" <<'PY' || fail "see above; agent log: $(tail -20 "$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log" 2>/dev/null)"
import hashlib, json, os, sys

record, speech_log, service_log, reference = sys.argv[1:]
def lines(path):
    return [json.loads(line) for line in open(path, encoding="utf-8")] if os.path.exists(path) else []
problems = []
job = json.loads(record)
if (job.get("status"), job.get("error"), job.get("progress")) != ("done", None, None):
    problems.append(f"job record: {record}")

inference = [r for r in lines(speech_log) if r["path"] == "/inference"]
expected = open(reference, "rb").read()
files = [p for r in inference for p in r["parts"] if p["name"] == "file"]
if len(inference) != 1 or len(files) != 1:
    problems.append(f"speech server requests: {inference}")
elif (files[0]["filename"], files[0]["content_type"], files[0]["size"], files[0]["sha256"]) != \
        ("window-0.wav", "audio/wav", len(expected), hashlib.sha256(expected).hexdigest()):
    problems.append(f"the window is not Debian ffmpeg's cut of the same media ({len(expected)} bytes): {files[0]}")

service = lines(service_log)
routes = [f'{r["method"]} {r["path"]}' for r in service]
if routes != ["POST /api/extension/jobs", "PUT /api/extension/jobs/site-1/chunks/0",
              "POST /api/extension/jobs/site-1/complete"]:
    problems.append(f"service routes: {routes}")
elif {r["session"] for r in service} != {"session-w"}:
    problems.append(f"session headers: {[r['session'] for r in service]}")
else:
    chunk = service[1]["body"]
    if [s["text"] for s in chunk["segments"]] != ["olá mundo", "tudo bem"] or chunk["language"] != "por":
        problems.append(f"uploaded chunk: {chunk}")
for problem in problems:
    print("FAIL:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "window transcription test passed: $record"
