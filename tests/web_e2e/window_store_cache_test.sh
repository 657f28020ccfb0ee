#!/usr/bin/env bash
# The real agent in a virtual display, its data folder on a 256 MiB disk of
# its own, whose store share (40 %) takes two 19 MB Kick VODs with their joined
# copies but not three: five VODs queued one after another through the API
# all end done with every window uploaded, the fourth started while the third
# is still transcribing (the speech server holds its answers), and the store
# never holds more than its share. The window makes room by removing the media
# of the videos no unfinished job uses, least recently used first and only as
# much as the next download needs: the first VOD's for the third, the second's
# for the fourth (the third runs and keeps its own), one more for the fifth;
# each removal is told in the window's console. Prints each VOD's size, the
# store after each job, the removals seen in the store's files and the
# console's lines about them.
# Usage (under xvfb-run): window_store_cache_test.sh <varnet binary> <overlay library> <console library> <web folder>
set -euo pipefail
disk_mib=256
# shellcheck source=../support/small_disk_session.sh
. "$(cd "$(dirname "$0")/../support" && pwd)/small_disk_session.sh"

videos=(cache1 cache2 cache3 cache4 cache5)
# 320 seconds at 480 kbit/s: 19.2 MB of segments, 38.4 MB with the joined copy; two windows each.
for video in "${videos[@]}"; do make_vod "$video" 320 480000; done

start_kick_hls "$vods" --lifetime-s 1800
VARNET_TEST_KICK_ORIGIN=$hls build_test_page
install_fake_engine --fake-hold-file "$hold" --fake-lifetime-s 1800
start_fake_service --lifetime-s 1800
start_window
start_store_sampler

note() { echo "$(date +%s.%N) $*" >>"$work/events"; }
post() {
  [ "$(post_kick_job "$1")" = 202 ] || fail "site-$1 was not accepted"
  note posted "$1"
}
ended() {
  local record
  record=$(wait_for "$1")
  case "$record" in *'"status":"done"'*) ;; *) fail "site-$1 did not end done: $record; agent log: $(agent_log)" ;; esac
  note ended "$1" "$(du -sb "$web_view/data" | cut -f1)"
}

post_until_accepted post_kick_job "${videos[0]}"
note posted "${videos[0]}"
ended "${videos[0]}"
post "${videos[1]}"
ended "${videos[1]}"

# The third is held in its transcription while the fourth downloads and joins beside it.
hold_transcriptions
post "${videos[2]}"
wait_held "${videos[2]}"
note held "${videos[2]}"
post "${videos[3]}"
record=$(wait_for "${videos[3]}" transcribing)
case "$record" in *'"status":"error"'*) fail "site-${videos[3]} failed beside the running third: $record" ;; esac
release_transcriptions
ended "${videos[2]}"
ended "${videos[3]}"

post "${videos[4]}"
ended "${videos[4]}"

python3 - "$work" "$vods" "$disk_bytes" "$share_bytes" "${videos[@]}" <<'PY' || fail "see above; log: $(agent_log)"
import json, os, re, sys

work, vods, disk, share, *videos = sys.argv[1:]
disk, share = int(disk), int(share)
held = videos[2]
MIB = 1 << 20
problems = []

events = [line.split() for line in open(f"{work}/events", encoding="utf-8")]
start = float(events[0][0])
when = {(event, video): float(t) for t, event, video, *_ in events}
store_after = {video: int(rest[0]) for _, event, video, *rest in events if event == "ended"}

service = [json.loads(line) for line in open(f"{work}/service.jsonl", encoding="utf-8")]
for video in videos:
    routes = [f'{r["method"]} {r["path"]}' for r in service if f"/jobs/site-{video}/" in r["path"]]
    expected = [f"PUT /api/extension/jobs/site-{video}/chunks/{i}" for i in (0, 1)]
    expected.append(f"POST /api/extension/jobs/site-{video}/complete")
    if routes != expected:
        problems.append(f"uploads of {video}: {routes}")

samples = [json.loads(line) for line in open(f"{work}/store.jsonl", encoding="utf-8")]
largest = max(samples, key=lambda s: s["bytes"])
if largest["bytes"] > share:
    problems.append(f"the store held {largest['bytes']} bytes, past its share of {share}: {largest['videos']}")

# A removal: a video's files fall from at least 1 MiB to less, at the first sample that shows it.
removals = []
peak = {}
for sample in samples:
    for video in videos:
        now = sample["videos"].get(video, 0)
        if now < MIB <= peak.get(video, 0):
            removals.append((sample["t"], video, peak[video]))
            peak[video] = 0
        peak[video] = max(peak.get(video, 0), now)

# The held job's media stay whole from its hold to its end (a manifest being replaced may be missed by a walk).
held_from = when[("held", held)]
held_bytes = max((s["videos"].get(held, 0) for s in samples if s["t"] <= held_from), default=0)
lowest = min((s["videos"].get(held, 0) for s in samples if held_from <= s["t"] <= when[("ended", held)]), default=0)
if lowest < held_bytes - MIB:
    problems.append(f"{held}'s media fell from {held_bytes} to {lowest} bytes while its job ran")

# Each download short of room removes one finished video's media, the least recently used: the first for the third,
# the second for the fourth (the third still runs), the third or the fourth for the fifth (both ended at once).
wanted = [({videos[0]}, videos[2]), ({videos[1]}, videos[3]), ({videos[2], videos[3]}, videos[4])]
seen = [(video, t) for t, video, _ in removals]
if len(seen) != len(wanted) or not all(
    video in candidates and when[("posted", job)] <= t <= when[("ended", job)]
    for (video, t), (candidates, job) in zip(seen, wanted)
):
    problems.append(
        "removals (video, seconds from the first post): "
        f"{[(v, round(t - start, 1)) for v, t in seen]}; wanted {[(sorted(c), 'during ' + j) for c, j in wanted]}"
    )

console = []
for name in ("stderr.log", "stdout.log"):
    for line in open(f"{work}/{name}", encoding="utf-8", errors="replace"):
        text = line.split(": CONSOLE ", 1)[-1].strip() if ": CONSOLE " in line else None
        if text and "[varnet]" in text and "job recebido" not in text:
            console.append(text)
size = re.compile(r"\d[\d.,]*\s?(?:bytes|B|kB|KB|MB|GB|KiB|MiB|GiB)\b")
told = [line for line in console if size.search(line)]
if len(told) < len(removals):
    problems.append(f"{len(removals)} removals, {len(told)} console lines with a size: {console}")

print(f"disk {disk:,} bytes, the store's share {share:,} bytes, the store at most {largest['bytes']:,} bytes")
print(f"{'VOD':8} {'segments (bytes)':>17} {'posted':>8} {'ended':>8} {'store after (bytes)':>20}")
for video in videos:
    rendition = f"{vods}/{video}/160p30"
    media = sum(os.path.getsize(f"{rendition}/{f}") for f in os.listdir(rendition) if f.endswith(".ts"))
    print(f"{video:8} {media:>17,} {when[('posted', video)] - start:>7.1f}s {when[('ended', video)] - start:>7.1f}s "
          f"{store_after[video]:>20,}")
print("removed from the store, as its files show:")
for t, video, bytes_before in removals:
    print(f"  {t - start:6.1f}s {video}: {bytes_before:,} bytes")
print("the window's console:")
for line in console:
    print(f"  {line}")
for problem in problems:
    print("FAIL:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "window store cache test passed"
