#!/usr/bin/env bash
# The real agent in a virtual display with a test build of its page whose
# Kick stream origin is a loopback server: a Kick job queued through the API
# is downloaded into the WebKitGTK window's origin-private store, the agent is
# stopped part-way and started again, and the page resumes from the stored
# manifest (segments already stored are not fetched again), joins the VOD,
# cuts two windows with ffmpeg.wasm, has them recognised by the (fake) speech
# server and uploads them to a fake service; all checked from outside. The copy
# that the web engine makes of each file written goes within a minute of the
# job's end, and the web view's temporary folder, beside the store and not in
# the user's temporary folder, is left almost empty.
# Usage (under xvfb-run): window_kick_test.sh <varnet binary> <overlay library> <web folder>
set -euo pipefail
binary=$1
overlay=$2
web=$3
# shellcheck source=../support/window_session.sh
. "$(cd "$(dirname "$0")/../support" && pwd)/window_session.sh"
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

# A 320-second VOD in 10-second HLS segments, and a master playlist whose 1080p variant is never read.
vod=$work/vod
mkdir -p "$vod/160p30"
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=330:sample_rate=16000:duration=320" -c:a aac -b:a 48k \
  -f hls -hls_time 10 -hls_playlist_type vod -hls_segment_filename "$vod/160p30/%d.ts" "$vod/160p30/playlist.m3u8"
printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080\n1080p60/playlist.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=160000,RESOLUTION=284x160\n160p30/playlist.m3u8\n' \
  >"$vod/master.m3u8"
segments=$(find "$vod/160p30" -name '*.ts' | wc -l)

touch "$work/hold"
start_kick_hls "$vod" --hold-file "$work/hold" --hold-from 12

VARNET_TEST_KICK_ORIGIN=$hls build_test_page
install_fake_engine
start_fake_service
start_window

post_job() {
  curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
    -d "{\"projectFingerprint\":\"fp\",\"sessionId\":\"session-k\",\"siteOrigin\":\"$service\",\"job\":{\"jobId\":\"$1\",\"platform\":\"kick\",\"externalId\":\"vod-w\",\"canonicalUrl\":\"https://kick.com/video/vod-w\",\"masterPlaylistUrl\":\"$hls/master.m3u8?token=t\"}}" \
    "$api/v1/jobs" || true
}
post_until_accepted post_job kick-site-1

# Segments 0 to 11 are stored (the first 8 listed in the manifest); the download waits on segment 12.
record=
for _ in $(seq 600); do
  record=$(curl -s "$api/v1/jobs/kick-site-1")
  case "$record" in *'"completed":12,'*) break ;; *'"status":"error"'*) fail "the download failed: $record" ;; esac
  sleep 0.05
done
case "$record" in *'"completed":12,'*) ;; *) fail "the segments before 12 never came: $record" ;; esac

kill "$agent"
wait "$agent" 2>/dev/null || true
agent=
: >"$work/hls.log"
rm "$work/hold"
start_window

for _ in $(seq 2400); do
  grep -q '/complete"' "$work/service.jsonl" 2>/dev/null && break
  sleep 0.05
done

python3 - "$work/hls.log" "$work/speech.jsonl" "$work/service.jsonl" "$segments" <<'PY' || fail "see above; agent log: $(tail -20 "$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log" 2>/dev/null)"
import json, os, sys

hls_log, speech_log, service_log, segments = sys.argv[1:]
def lines(path):
    return [json.loads(line) for line in open(path, encoding="utf-8")] if os.path.exists(path) else []
problems = []
after_restart = open(hls_log, encoding="utf-8").read().split()
# A segment may be asked again after a failed attempt; what counts is that none stored before is asked at all.
fetched = sorted({int(p.rsplit("/", 1)[1][:-3]) for p in after_restart if p.endswith(".ts")})
if fetched != list(range(12, int(segments))):
    problems.append(f"segments fetched after the restart: {fetched}")
inference = [r for r in lines(speech_log) if r["path"] == "/inference"]
if len(inference) != 2:
    problems.append(f"speech server requests: {len(inference)}")
service = lines(service_log)
routes = [f'{r["method"]} {r["path"]}' for r in service]
if routes != ["PUT /api/extension/jobs/kick-site-1/chunks/0", "PUT /api/extension/jobs/kick-site-1/chunks/1",
              "POST /api/extension/jobs/kick-site-1/complete"]:
    problems.append(f"service routes: {routes}")
elif {r["session"] for r in service} != {"session-k"}:
    problems.append(f"session headers: {[r['session'] for r in service]}")
elif [s["text"] for s in service[1]["body"]["segments"]] != ["olá mundo", "tudo bem"] \
        or service[1]["body"]["segments"][0]["startMs"] < 300000:
    problems.append(f"second chunk: {service[1]['body']}")
for problem in problems:
    print("FAIL:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
web_temps=$XDG_DATA_HOME/com.orlenta.varnet/webview/tmp
copies() { find "$TMPDIR" "$web_temps" -name 'FileSystemWritableStream-*' -printf '%s %p\n'; }
for _ in $(seq 450); do
  [ -z "$(copies)" ] && break
  sleep 0.2
done
[ -z "$(copies)" ] || fail "copies of written files left in the temporary folders: $(copies | awk '{n++; s+=$1} END {print n " files, " s " bytes"}')"
[ -z "$(ls -A "$TMPDIR")" ] || fail "the user's temporary folder holds: $(ls -A "$TMPDIR")"
web_temp=$(find "$web_temps" -maxdepth 1 -name 'varnet-webview-*')
[ "$(echo "$web_temp" | wc -w)" = 1 ] || fail "web view temporary folders: $web_temp"
[ "$(stat -c %a "$web_temp")" = 700 ] || fail "the web view's temporary folder is not private: $(stat -c %a "$web_temp")"
held=$(du -sb "$web_temp" | cut -f1)
[ "$held" -lt 1048576 ] || fail "the web view's temporary folder holds $held bytes"
echo "window Kick test passed: $(curl -s "$api/v1/jobs/kick-site-1")"
