# Sourced by the tests that drive the real agent binary: a private HOME and
# data folder with the media tools in place, the agent started in the
# background behind a proxy that reaches nothing and stopped on exit.
# Needs: $binary. Gives: $api, $work, $agent, fail, start_agent and
# post_until_accepted.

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

# The media tools as a finished installation leaves them, so that the page's
# media panel finds them ready and downloads nothing: Debian's ffmpeg and
# ffprobe, and stand-ins for the programs that no test here runs. The
# TwitchDownloaderCLI receipt names the version and digest the agent expects.
place_media_tools() {
  local root tools version digest stand_in
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  tools=$XDG_DATA_HOME/com.orlenta.varnet/media-tools
  version=$(sed -n 's/.*kTwitchdlVersion = "\(.*\)";.*/\1/p' "$root/src/tools/twitchdl.hpp")
  digest=$(sed -n 's/.*twitchdl_archive_sha256 = "\(.*\)";.*/\1/p' "$root/src/core/settings.hpp")
  local twitchdl=$tools/twitchdownloader-$version
  mkdir -p "$twitchdl"
  ln -s "$(command -v ffmpeg)" "$tools/ffmpeg"
  ln -s "$(command -v ffprobe)" "$tools/ffprobe"
  stand_in=$'#!/bin/sh\necho "$0 stands in for a tool that this test does not run" >&2\nexit 1\n'
  printf '%s' "$stand_in" >"$tools/yt-dlp"
  # The program is at least 64 KiB, as the receipt check asks.
  { printf '%s' "$stand_in"; head -c 65536 /dev/zero | tr '\0' '#'; } >"$twitchdl/TwitchDownloaderCLI"
  chmod 755 "$tools/yt-dlp" "$twitchdl/TwitchDownloaderCLI"
  echo copyright >"$twitchdl/COPYRIGHT.txt"
  echo licenses >"$twitchdl/THIRD-PARTY-LICENSES.txt"
  {
    printf 'TwitchDownloaderCLI/%s\n%s\n' "$version" "$digest"
    for file in TwitchDownloaderCLI COPYRIGHT.txt THIRD-PARTY-LICENSES.txt; do
      printf '%s|%s\n' "$file" "$(stat -c %s "$twitchdl/$file")"
    done
  } >"$twitchdl/ready.txt"
}
place_media_tools

# Requests of the agent, its page and its tools for outside hosts go to a
# proxy on a loopback port that nothing serves: none leaves the machine, not
# even as a name lookup. The product page's update check, which nothing else
# can point elsewhere, is one of them.
refusing_proxy=http://127.0.0.1:9

# Starts the agent with the given arguments and waits until its API answers.
start_agent() {
  no_proxy='' NO_PROXY='' http_proxy=$refusing_proxy https_proxy=$refusing_proxy all_proxy=$refusing_proxy \
    "$binary" "$@" >"$work/stdout.log" 2>"$work/stderr.log" &
  agent=$!
  for _ in $(seq 200); do curl -s -o /dev/null "$api/" && break; sleep 0.05; done
  kill -0 "$agent" 2>/dev/null || fail "the agent ended at start: $(cat "$work/stderr.log")"
  curl -s "$api/health" | grep -q '"twitchCutDownloadReady":true' ||
    fail "the placed media tools are not ready, so the page would download them: $(curl -s "$api/health")"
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
