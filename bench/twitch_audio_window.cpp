// A 300-second Twitch audio window through POST /v1/twitch/audio-window of
// the real local API (fake yt-dlp, fake CDN over HTTPS on loopback, Debian's
// ffmpeg), against the same work by hand in the same run: curl fetching the
// playlist and the segments, then ffmpeg with the same arguments. The
// rendition is made by Debian's ffmpeg: AAC at 160 kb/s in 2-second TS
// segments, as Twitch's audio-only rendition.
// Usage: twitch_audio_window_bench

#include "api/server.hpp"
#include "round_timing.hpp"
#include "support/api_context.hpp"
#include "support/fake_https_upstream.hpp"
#include "support/raw_http.hpp"
#include "twitch/window_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace varnet;
using bench::median;
using bench::seconds_of;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 9;
constexpr int kSegments = 150;  // 300 s of 2-second segments
const std::string kCdn = "https://d1abc.cloudfront.net";
const std::string kPlaylist = kCdn + "/vod/index.m3u8";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A yt-dlp that describes a 310-second VOD 2001 and names the fake CDN's playlist.
void write_fake_ytdlp(const fs::path& path) {
  std::ofstream(path) << "#!/bin/sh\ncase \" $* \" in\n*' --dump-single-json '*) cat <<'JSON'\n"
                      << R"({"id":"v2001","live_status":"was_live","is_live":false,"availability":"public",)"
                      << R"("duration":310,"title":"t","channel":"c","thumbnail":"https://static/x.jpg"})"
                      << "\nJSON\n;;\n*) printf '%s\\n' '" << kPlaylist << "' ;;\nesac\n";
  ::chmod(path.c_str(), 0755);
}

}  // namespace

int main() {
  const auto folder = fs::temp_directory_path() / ("varnet-twitch-audio-bench-" + std::to_string(::getpid()));
  const auto media = folder / "vod";
  const auto tools = folder / "data" / "media-tools";
  fs::create_directories(media);
  fs::create_directories(tools);
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 310"
      " -c:a aac -b:a 160k -f hls -hls_time 2 -hls_list_size 0 -hls_segment_filename " +
      quoted((media / "seg%d.ts").string()) + " " + quoted((media / "index.m3u8").string());
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }
  write_fake_ytdlp(tools / "yt-dlp");
  fs::create_symlink("/usr/bin/ffmpeg", tools / "ffmpeg");

  const auto certificates = testing::make_test_certificates(folder / "ca", {"*.cloudfront.net"});
  testing::FakeHttpsUpstream upstream(certificates);
  upstream.serve_folder("/vod/", media);

  Settings settings;
  settings.api_port = 0;
  settings.test_connect_to = upstream.connect_to();
  settings.test_ca_file = certificates.ca_file.string();
  auto api = LocalApi::start(testing::test_api_context(settings, LocalState::create(), {}, folder / "data"));
  if (!api) {
    std::fprintf(stderr, "API did not start: %s\n", api.failure().reason.c_str());
    return 1;
  }
  const std::uint16_t port = (*api)->port();
  const std::string window_request = testing::make_request(
      "POST", "/v1/twitch/audio-window", port, {"Origin: varnet://localhost", "Content-Type: application/json"},
      R"({"externalId":"2001","canonicalUrl":"https://www.twitch.tv/videos/2001","startSec":0,"endSec":300})");

  const auto curl_config = folder / "curl.conf";
  const auto by_hand_ts = folder / "window.ts";
  {
    std::ofstream config(curl_config);
    config << "url = \"" << kPlaylist << "\"\noutput = \"" << (folder / "index.m3u8").string() << "\"\n";
    // Segments without an output of their own go to standard output, back to back as the agent writes them.
    for (int i = 0; i < kSegments; ++i) config << "url = \"" << kCdn << "/vod/seg" << i << ".ts\"\n";
  }
  const std::string fetch = "curl -sS --fail --connect-to " + quoted(upstream.connect_to()) + " --cacert " +
                            quoted(certificates.ca_file.string()) + " -H 'Accept-Encoding: identity' -K " +
                            quoted(curl_config.string()) + " > " + quoted(by_hand_ts.string());
  std::string convert = "ffmpeg";
  for (const auto& argument : ffmpeg_audio_args(by_hand_ts, folder / "audio.wav", 0, 300)) {
    convert += " " + quoted(argument);
  }

  std::vector<double> agent;
  std::vector<double> by_hand;
  std::size_t wav_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    agent.push_back(seconds_of([&] {
      const auto answer = testing::exchange(port, window_request);
      if (answer.status != 200) std::fprintf(stderr, "window failed: %u %s\n", answer.status, answer.body.c_str());
      wav_bytes = answer.body.size();
      return answer.status == 200;
    }));
    by_hand.push_back(seconds_of([&] { return std::system(fetch.c_str()) == 0 && std::system(convert.c_str()) == 0; }));
    if (agent.back() < 0 || by_hand.back() < 0) return 1;
  }
  const double agent_s = median(agent);
  const double by_hand_s = median(by_hand);
  std::printf(
      "twitch_audio_window: 300 s window, %d segments, WAV %.1f MB; audio-window route %.1f ms, curl + ffmpeg "
      "%.1f ms (medians of %d)\n",
      kSegments, static_cast<double>(wav_bytes) / 1e6, agent_s * 1e3, by_hand_s * 1e3, kRounds);
  std::printf("ratio (route / by hand): %.2f, target at most 1.15\n", agent_s / by_hand_s);
  api->reset();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
