#!/usr/bin/env bash
# The real agent in a virtual display, its data folder on a 256 MiB disk of
# its own (a store share of 107 MB): a Kick download that cannot fit is
# refused before any segment is asked for, with the text that names what
# stops it, each checked word for word with its figures:
#  - a VOD that needs more than the store may ever hold on this disk (150 MB);
#  - a VOD that fits the store but not the disk, made nearly full by a file;
#  - a VOD that fits the store only with the room a running job's media hold
#    (a VOD held in its transcription), whose media stay and whose job still
#    ends done.
# Usage (under xvfb-run): window_store_refusal_test.sh <varnet binary> <overlay library> <console library> <web folder>
set -euo pipefail
disk_mib=256
# shellcheck source=../support/small_disk_session.sh
. "$(cd "$(dirname "$0")/../support" && pwd)/small_disk_session.sh"

claim_vod ever 150000000
claim_vod disk 40000000
claim_vod jobs 80000000
# 320 seconds at 480 kbit/s: 19.2 MB of segments, 38.4 MB with the joined copy.
make_vod running 320 480000

start_kick_hls "$vods" --lifetime-s 1800
VARNET_TEST_KICK_ORIGIN=$hls build_test_page
install_fake_engine --fake-hold-file "$hold" --fake-lifetime-s 1800
start_fake_service --lifetime-s 1800
start_window

ends=$work/ends.jsonl
# Records the end of site-$1 with the disk's free bytes and the store's bytes at that moment.
record_end() {
  local record
  record=$(wait_for "$1")
  printf '{"video":"%s","free":%d,"store":%d,"record":%s}\n' "$1" \
    "$(($(stat -f -c '%a * %S' "$XDG_DATA_HOME")))" "$(du -sb "$web_view/data" | cut -f1)" "$record" >>"$ends"
}

post_until_accepted post_kick_job ever
record_end ever

# The disk left with 30 MB free: less than a 40 MB download with its join's copy and the disk's margin.
fallocate -l $(($(stat -f -c '%a * %S' "$XDG_DATA_HOME") - 30000000)) "$XDG_DATA_HOME/filler"
[ "$(post_kick_job disk)" = 202 ] || fail "site-disk was not accepted"
record_end disk
rm "$XDG_DATA_HOME/filler"

hold_transcriptions
[ "$(post_kick_job running)" = 202 ] || fail "site-running was not accepted"
wait_held running
[ "$(post_kick_job jobs)" = 202 ] || fail "site-jobs was not accepted"
record_end jobs
running_media=$(find "$web_view/data" -name 'kick-running-*' -printf '%s\n' | awk '{s += $1} END {print s + 0}')
release_transcriptions
record_end running

running_segments=$(cat "$vods"/running/160p30/*.ts | wc -c)
python3 - "$work" "$share_bytes" "$running_media" "$running_segments" <<'PY' || fail "see above; agent log: $(agent_log)"
import json, re, sys

work, share, running_media, running_segments = sys.argv[1:]
share, running_media, running_segments = int(share), int(running_media), int(running_segments)
UNITS = ["bytes", "kB", "MB", "GB", "TB"]
SIZE = r"\d+(?:,\d+)? (?:bytes|kB|MB|GB|TB)"
TEXTS = {
    "ever": rf"Espaço insuficiente no armazenamento local: este vídeo precisa de cerca de ({SIZE}); "
    rf"o armazenamento local pode guardar no máximo ({SIZE}) neste disco\.",
    "disk": rf"Espaço insuficiente no disco: o download precisa de cerca de ({SIZE}) e o armazenamento local só pode usar mais ({SIZE}) do espaço livre do disco\. "
    r"Libere espaço no disco e tente novamente\.",
    "jobs": rf"Espaço insuficiente no armazenamento local: o download precisa de cerca de ({SIZE}) e restam ({SIZE}); "
    r"o resto está com jobs não concluídos\. Conclua ou cancele os outros jobs e tente novamente\.",
}

def bytes_of(text):
    number, unit = text.split()
    return float(number.replace(",", ".")) * 1000 ** UNITS.index(unit)

def near(stated, wanted, within=0.05):
    return abs(bytes_of(stated) - wanted) <= within * wanted

problems = []
ends = {end["video"]: end for end in map(json.loads, open(f"{work}/ends.jsonl", encoding="utf-8"))}
for video, pattern in TEXTS.items():
    job = ends[video]["record"]
    match = re.fullmatch(pattern, job.get("error") or "")
    if job.get("status") != "error" or not match:
        problems.append(f"site-{video} did not fail with its text: {job.get('status')}: {job.get('error')}")
        continue
    need, room = match.groups()
    print(f"site-{video}: {job['error']}")
    if video == "ever" and not (need == "150 MB" and near(room, share, 0.02)):
        problems.append(f"site-{video} states {need} and {room}, not 150 MB and the share of {share} bytes")
    if video == "disk" and (not (near(need, 40e6) or near(need, 60e6)) or bytes_of(room) > ends[video]["free"]):
        problems.append(f"site-{video} states {need} and {room}, with {ends[video]['free']} bytes free on the disk")
    if video == "jobs" and not (need == "80 MB" and near(room, share - ends[video]["store"])):
        problems.append(f"site-{video} states {need} and {room}; the store held {ends[video]['store']} bytes")

requested = set(open(f"{work}/hls.log", encoding="utf-8").read().split())
for video in TEXTS:
    asked = sorted(path for path in requested if path.startswith(f"/{video}/"))
    if asked != [f"/{video}/160p30/playlist.m3u8", f"/{video}/master.m3u8"]:
        problems.append(f"requests for {video}: {asked}")
if running_media < 2 * running_segments:
    problems.append(f"the running job's media held {running_media} bytes after the refusal, not twice its "
                    f"{running_segments} bytes of segments")
if ends["running"]["record"].get("status") != "done":
    problems.append(f"the running job did not end done: {ends['running']['record']}")
service = [json.loads(line) for line in open(f"{work}/service.jsonl", encoding="utf-8")]
routes = [f'{r["method"]} {r["path"]}' for r in service if "/jobs/site-running/" in r["path"]]
if routes != ["PUT /api/extension/jobs/site-running/chunks/0", "PUT /api/extension/jobs/site-running/chunks/1",
              "POST /api/extension/jobs/site-running/complete"]:
    problems.append(f"uploads of the running job: {routes}")
for problem in problems:
    print("FAIL:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "window store refusal test passed"
