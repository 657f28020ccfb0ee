#!/usr/bin/env bash
# The real agent in a virtual display with a test build of its page whose
# Kick stream origin is a loopback server serving only playlists: a VOD whose
# playlists claim far more than any store holds (long segments at a high
# bandwidth) fails at once with the text that names what it needs and the
# most the window's store may hold on its disk, and no segment is ever asked for.
# Usage (under xvfb-run): window_kick_room_test.sh <varnet binary> <overlay library> <web folder>
set -euo pipefail
binary=$1
overlay=$2
web=$3
# shellcheck source=../support/window_session.sh
. "$(cd "$(dirname "$0")/../support" && pwd)/window_session.sh"

# 100 segments of an hour at 10 Gbit/s: 450 TB of segments, twice that with the joined copy. No segment file exists.
vod=$work/vod
mkdir -p "$vod/160p30"
{
  printf '#EXTM3U\n#EXT-X-TARGETDURATION:3600\n'
  for i in $(seq 0 99); do printf '#EXTINF:3600.0,\n%d.ts\n' "$i"; done
  printf '#EXT-X-ENDLIST\n'
} >"$vod/160p30/playlist.m3u8"
printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=10000000000,RESOLUTION=284x160\n160p30/playlist.m3u8\n' >"$vod/master.m3u8"

start_kick_hls "$vod"

VARNET_TEST_KICK_ORIGIN=$hls build_test_page
start_fake_service
start_window

post_job() {
  curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
    -d "{\"projectFingerprint\":\"fp\",\"sessionId\":\"session-r\",\"siteOrigin\":\"$service\",\"job\":{\"jobId\":\"kick-room-1\",\"platform\":\"kick\",\"externalId\":\"vod-huge\",\"canonicalUrl\":\"https://kick.com/video/vod-huge\",\"masterPlaylistUrl\":\"$hls/master.m3u8?token=t\"}}" \
    "$api/v1/jobs" || true
}
post_until_accepted post_job
accepted=$(date +%s%N)

# A hang guard only: the refusal comes once both playlists are read.
record=
for _ in $(seq 1200); do
  record=$(curl -s "$api/v1/jobs/kick-room-1")
  case "$record" in *'"status":"error"'* | *'"status":"done"'*) break ;; esac
  sleep 0.05
done
took_ms=$((($(date +%s%N) - accepted) / 1000000))

python3 - "$record" "$work/hls.log" "$XDG_DATA_HOME/com.orlenta.varnet/webview" <<'PY' || fail "see above; agent log: $(tail -20 "$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log" 2>/dev/null)"
import json, os, re, sys

record, hls_log, web_view = sys.argv[1:]
problems = []
job = json.loads(record)
text = job.get("error") or ""
size = r"\d+(?:,\d+)? (?:bytes|kB|MB|GB|TB)"
match = re.fullmatch(
    rf"Espaço insuficiente no armazenamento local: este vídeo precisa de cerca de (900 TB); "
    rf"o armazenamento local pode guardar no máximo ({size}) neste disco\.",
    text,
)
if job.get("status") != "error" or not match:
    problems.append(f"the job did not fail with the room's text: {record}")
if match:
    # The most the store could hold of one video: its share of the disk less what the web view's data holds
    # besides media. WebKitGTK's own estimate() would say 6,9 GB on any disk here.
    disk = os.statvfs(web_view)
    data = os.path.join(web_view, "data")
    usage = sum(os.lstat(os.path.join(d, f)).st_size for d, _, files in os.walk(data) for f in files)
    room = 0.4 * disk.f_blocks * disk.f_frsize - usage
    number, unit = match.group(2).split()
    stated = float(number.replace(",", ".")) * 1000 ** ["bytes", "kB", "MB", "GB", "TB"].index(unit)
    if abs(stated - room) > 0.05 * room:
        problems.append(f"the most stated, {match.group(2)}, is not the disk's {room:.0f} bytes")
requested = open(hls_log, encoding="utf-8").read().split()
if requested != ["/master.m3u8", "/160p30/playlist.m3u8"]:
    problems.append(f"requests to the Kick host: {requested}")
for problem in problems:
    print("FAIL:", problem, file=sys.stderr)
if match:
    print(f"needs {match.group(1)}, the store may hold at most {match.group(2)}")
sys.exit(1 if problems else 0)
PY
echo "window Kick room test passed: the job failed ${took_ms} ms after it was accepted"
