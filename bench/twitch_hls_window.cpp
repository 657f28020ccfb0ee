// A 300-second Twitch audio window downloaded by download_twitch_hls_window
// from a fake CDN over HTTPS on loopback, against curl fetching the same
// playlist and segments in one process, in one run. The rendition is made by
// Debian's ffmpeg: AAC at 160 kb/s in 2-second TS segments, as Twitch's
// audio-only rendition.
// Usage: twitch_hls_window_bench

#include "round_timing.hpp"
#include "support/fake_https_upstream.hpp"
#include "twitch/hls_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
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

namespace {

constexpr int kRounds = 5;
// 150 * 2 s = 300 s, so curl's list of segments covers the same span as the window from 0 to 300
// asked of the agent.
constexpr int kSegments = 150;  // 300 s of 2-second segments
const std::string kPlaylist = "https://d1abc.cloudfront.net/vod/index.m3u8";

}  // namespace

int main() {
  const auto folder = std::filesystem::temp_directory_path() / ("varnet-twitch-bench-" + std::to_string(::getpid()));
  const auto media = folder / "vod";
  std::filesystem::create_directories(media);
  // Makes 310 seconds, 10 more than the window, so its end does not fall on the end of the media.
  // -hls_list_size 0 keeps every segment in the playlist, where ffmpeg would otherwise list only
  // the last few.
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 310"
      " -c:a aac -b:a 160k -f hls -hls_time 2 -hls_list_size 0 -hls_segment_filename '" +
      (media / "seg%d.ts").string() + "' '" + (media / "index.m3u8").string() + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }
  const auto certificates = testing::make_test_certificates(folder / "ca", {"*.cloudfront.net"});
  testing::FakeHttpsUpstream upstream(certificates);
  upstream.serve_folder("/vod/", media);

  Settings settings;
  settings.test_connect_to = upstream.connect_to();
  settings.test_ca_file = certificates.ca_file.string();
  // Stays false for the whole run: the download takes a cancel flag, but nothing here cancels it.
  const std::atomic<bool> cancel{false};
  const auto output = folder / "window.ts";

  const auto curl_config = folder / "curl.conf";
  {
    // The inner block closes the file, and so writes it out in full, before curl reads it.
    std::ofstream config(curl_config);
    config << "url = \"" << kPlaylist << "\"\noutput = \"" << (folder / "curl-index.m3u8").string() << "\"\n";
    // Each address is paired with its own output line. All segments name the same file, so each
    // replaces the one before; curl's side measures fetching and writing, not joining.
    for (int i = 0; i < kSegments; ++i) {
      config << "url = \"https://d1abc.cloudfront.net/vod/seg" << i << ".ts\"\noutput = \""
             << (folder / "curl.ts").string() << "\"\n";
    }
  }
  // --connect-to sends the connections to the fake CDN while the host name stays that of the
  // address, which the test certificate covers. All addresses go to one curl process, so it can
  // reuse its connections.
  const std::string curl = "curl -sS --fail --connect-to '" + upstream.connect_to() + "' --cacert '" +
                           certificates.ca_file.string() + "' -H 'Accept-Encoding: identity' -K '" +
                           curl_config.string() + "'";

  std::vector<double> agent;
  std::vector<double> reference;
  // With five rounds, the median is the third fastest time, so one or two slow rounds do not move
  // it.
  for (int round = 0; round < kRounds; ++round) {
    agent.push_back(seconds_of([&] {
      const auto t0 = download_twitch_hls_window(settings, kPlaylist, output, 0, 300, cancel, 124089344);
      if (!t0) std::fprintf(stderr, "download failed: %s\n", t0.failure().text.c_str());
      return t0.ok();
    }));
    reference.push_back(seconds_of([&] { return std::system(curl.c_str()) == 0; }));
    // A failed step is timed as -1. Stopping here keeps that value out of the medians, where it
    // would sort as the fastest round.
    if (agent.back() < 0 || reference.back() < 0) return 1;
  }
  const double agent_s = median(agent);
  const double curl_s = median(reference);
  // The size is that of the agent's file as the last round left it; 160 kb/s over 300 s is about 6
  // MB before the TS overhead.
  std::printf(
      "twitch_hls_window: %d segments, %.1f MB; download_twitch_hls_window %.1f ms, curl %.1f ms (medians of %d)\n",
      kSegments, static_cast<double>(std::filesystem::file_size(output)) / 1e6, agent_s * 1e3, curl_s * 1e3, kRounds);
  std::printf("ratio (agent / curl): %.2f, target at most 1.10\n", agent_s / curl_s);
  // With an error code, remove_all reports a failed clean-up there instead of throwing, so
  // finished results still end in a normal exit.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
