# Sourced first by the window tests whose agent keeps its data folder on a
# small disk: the test runs again in a mount namespace of its own, where a
# tmpfs of $disk_mib MiB is mounted over the data folder, so the disk is seen
# by the test alone and goes with it. Where no mount namespace can be made or
# no tmpfs mounted (not root), the test is skipped (exit 77).
# The test's arguments: <varnet binary> <overlay library> <page console library> <web folder>.
# Needs: $disk_mib. Gives what window_session.sh gives, plus $disk_bytes,
# $share_bytes (the store's share of the disk), $web_view, $vods (the fake
# Kick host's folder), make_vod, claim_vod, post_kick_job, job_record,
# wait_for, hold_transcriptions, wait_held, release_transcriptions, agent_log
# and start_store_sampler; install_fake_engine needs --fake-hold-file "$hold". The page's console goes to the agent's
# stderr ($work/stderr.log), one "CONSOLE <level> <text>" line a message.

if [ "${1-}" != --private-mounts ]; then
  unshare --mount --propagation private true 2>/dev/null || {
    echo "skip: no mount namespace can be made here (not root)"
    exit 77
  }
  exec unshare --mount --propagation private "$0" --private-mounts "$@"
fi
shift
binary=$1
overlay=$2:$3
web=$4
# shellcheck source=window_session.sh
. "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/window_session.sh"

disk_bytes=$((disk_mib * 1048576))
share_bytes=$((disk_bytes * 2 / 5))
mount -t tmpfs -o "size=$disk_bytes,mode=0755" varnet-small-disk "$XDG_DATA_HOME" 2>/dev/null || {
  echo "skip: no tmpfs can be mounted here (not root)"
  exit 77
}
# The agent goes before the disk, and the disk before the work folder that holds it.
leave_small_disk() {
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "$agent" ]; then
    kill "$agent" 2>/dev/null || true
    wait "$agent" 2>/dev/null || true
    agent=
  fi
  umount -l "$XDG_DATA_HOME"
  cleanup
}
trap leave_small_disk EXIT
place_media_tools
web_view=$XDG_DATA_HOME/com.orlenta.varnet/webview
vods=$work/vods
hold=$work/hold-speech

# A VOD $1 of $2 seconds in 10-second segments, padded to a constant $3 bit/s;
# its master playlist states the rendition's real bandwidth, from which the
# window weighs what its download needs.
make_vod() {
  local rendition=$vods/$1/160p30 bandwidth tone
  mkdir -p "$rendition"
  tone=$(($(printf '%s' "$1" | cksum | cut -d' ' -f1) % 600 + 200))
  ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=$tone:sample_rate=16000:duration=$2" \
    -c:a aac -b:a 48k -f hls -hls_time 10 -hls_playlist_type vod -hls_segment_options "muxrate=$3" \
    -hls_segment_filename "$rendition/%d.ts" "$rendition/playlist.m3u8"
  bandwidth=$(($(cat "$rendition"/*.ts | wc -c) * 8 / $2 + 1))
  printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=%d,RESOLUTION=284x160\n160p30/playlist.m3u8\n' "$bandwidth" \
    >"$vods/$1/master.m3u8"
}

# Playlists alone of a VOD $1 whose download would need $2 bytes in the store
# (ten 10-second segments and their joined copy); no segment exists.
claim_vod() {
  mkdir -p "$vods/$1/160p30"
  {
    printf '#EXTM3U\n#EXT-X-TARGETDURATION:10\n'
    for i in $(seq 0 9); do printf '#EXTINF:10.0,\n%d.ts\n' "$i"; done
    printf '#EXT-X-ENDLIST\n'
  } >"$vods/$1/160p30/playlist.m3u8"
  printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=%d,RESOLUTION=284x160\n160p30/playlist.m3u8\n' $(($2 * 8 / 200)) \
    >"$vods/$1/master.m3u8"
}

# Posts the Kick job site-$1 of the VOD $1 and prints the HTTP status.
post_kick_job() {
  curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
    -d "{\"projectFingerprint\":\"fp\",\"sessionId\":\"session-d\",\"siteOrigin\":\"$service\",\"job\":{\"jobId\":\"site-$1\",\"platform\":\"kick\",\"externalId\":\"$1\",\"canonicalUrl\":\"https://kick.com/video/$1\",\"masterPlaylistUrl\":\"$hls/$1/master.m3u8?token=t\"}}" \
    "$api/v1/jobs" || true
}

job_record() { curl -s "$api/v1/jobs/site-$1"; }
agent_log() { tail -20 "$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log" 2>/dev/null || true; }

# Prints the record of site-$1 once its status is one of the others given, or
# done or error; fails after 5 minutes (a hang guard only).
wait_for() {
  local video=$1 record="" state
  shift
  for _ in $(seq 3000); do
    record=$(job_record "$video")
    for state in "$@" "done" "error"; do
      case "$record" in *"\"status\":\"$state\""*) echo "$record" && return 0 ;; esac
    done
    sleep 0.1
  done
  fail "site-$video never reached ${*:-its end}: $record"
}

# From now on the speech server answers no transcription until
# release_transcriptions; wait_held waits until site-$1 waits on one.
hold_transcriptions() {
  held_before=$(inferences)
  touch "$hold"
}
inferences() {
  [ -e "$work/speech.jsonl" ] || { echo 0; return; }
  grep -c '"method": "POST", "path": "/inference"' "$work/speech.jsonl" || true
}
wait_held() {
  local record
  for _ in $(seq 3000); do
    [ "$(inferences)" -gt "$held_before" ] && break
    case "$(job_record "$1")" in *'"status":"done"'* | *'"status":"error"'*) break ;; esac
    sleep 0.1
  done
  record=$(job_record "$1")
  case "$record" in *'"status":"transcribing"'*) ;; *) fail "site-$1 did not reach its transcription: $record" ;; esac
}
release_transcriptions() { rm "$hold"; }

# The store's folder sampled into $work/store.jsonl (see store_sampler.py).
start_store_sampler() {
  python3 "$support/store_sampler.py" --folder "$web_view/data" --record "$work/store.jsonl" &
  helpers+=($!)
}
