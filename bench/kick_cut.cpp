// A 60-second Kick cut through the agent (kick_cut_download: ffmpeg reading
// the agent's own proxy, which fetches from the fake Kick over HTTPS) against
// the same ffmpeg command reading the fake Kick straight, in one run.
// Usage: kick_cut [rounds]   (default 3; the best round of each counts)

#include "cut/kick_cut.hpp"
#include "api/jobs.hpp"
#include "api/server.hpp"
#include "cut/cut_fixture.hpp"
#include "cut/hls_rendition.hpp"
#include "support/api_context.hpp"
#include "support/fake_https_upstream.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace varnet;

namespace {

// The fake playback route and both fields of the cut's request use this one id, so they have to
// agree.
constexpr const char* kId = "0123abcd-89ab-4def-8123-456789abcdef";

// The steady clock does not jump when the system time is set, so the difference is a true
// duration.
double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The agent's FFmpeg command with the upstream's playlist in place of the proxy's.
bool direct_cut(const Settings& settings, const std::string& playlist, const std::filesystem::path& output) {
  const std::string site = "https://" + settings.site_apex_domain;
  // The command goes through a shell, so the headers, addresses and paths sit in single quotes.
  // The \r\n are real line ends inside the -headers value, one header per line. -ss before -i
  // seeks in the input, and the '?' in each -map lets a missing video or audio track pass.
  // Progress goes to descriptor 2, which is thrown away with the errors.
  const std::string command =
      "ffmpeg -hide_banner -nostdin -loglevel error -progress pipe:2 -headers 'Origin: " + site +
      "\r\nReferer: " + site + "/\r\nUser-Agent: " + settings.kick_user_agent + "\r\n' -ss 10.000 -i '" + playlist +
      "' -t 60.000 -map '0:v:0?' -map '0:a:0?' -c:v libx264 -preset veryfast -c:a aac -avoid_negative_ts make_zero"
      " -movflags +faststart -y '" +
      output.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const testing::TempDir scratch;
  // A wildcard does not cover the bare domain, so both names are listed: one for kick.com, one for
  // hosts such as stream.kick.com.
  const auto certificates = testing::make_test_certificates(scratch.path() / "ca", {"kick.com", "*.kick.com"});
  // The 90 seconds reach past the end of the window at second 70.
  testing::make_hls_rendition(scratch.path() / "vod", 90, 640, 360);
  testing::FakeHttpsUpstream upstream(certificates);
  upstream.serve_folder("/ivs/v1/acct/vod/", scratch.path() / "vod");
  // Answers the lookup of the video with a playlist address whose path falls under the folder
  // served above, so /ivs/v1/acct/vod/master.m3u8 is the file master.m3u8 of that folder.
  upstream.route(std::string("/api/v1/stream/") + kId + "/playback", [](const testing::UpstreamRequest&) {
    return testing::UpstreamReply{
        200, {}, R"({"playback_url":{"vod":"https://stream.kick.com/ivs/v1/acct/vod/master.m3u8"}})"};
  });

  testing::MediaTools tools;
  // This yt-dlp fails at once, so no round can succeed by way of it.
  tools.fake_ytdlp("exit 1");
  Settings settings;
  settings.api_port = 0;
  settings.test_connect_to = upstream.connect_to();
  settings.test_ca_file = certificates.ca_file.string();
  auto state = LocalState::create();
  ApiContext context = testing::test_api_context(settings, state, {}, tools.data_folder());
  // Taken before the context is moved away: the cut is handed the same object that the API was
  // started with.
  auto kick = context.kick;
  auto started = LocalApi::start(std::move(context));
  if (!started) return 1;
  const auto& api = started.value();

  // The callback holds its own copy of the state handle and records progress as the cut runs, so
  // that cost is part of the agent's time.
  const CutEnv env{settings, tools.data_folder(),
                   [state](const std::string& id, std::string_view status, int percent, std::string_view detail) {
                     record_cut_progress(*state, id, status, percent, detail);
                   }};
  // 70 - 10 = 60 seconds, the same window as -ss 10.000 -t 60.000 in direct_cut. Change both
  // together or the two times no longer compare.
  const Json body{{"canonicalUrl", std::string("https://kick.com/chan/videos/") + kId},
                  {"externalId", kId},
                  {"startSec", 10},
                  {"endSec", 70}};
  // Debian's ffmpeg does not check the upstream's certificate, so it can go to the fake Kick by address.
  const std::string direct_playlist =
      "https://127.0.0.1:" + std::to_string(upstream.port()) + "/ivs/v1/acct/vod/master.m3u8";

  // A negative value means no round has been timed yet, so the first one is taken whatever its
  // length.
  double best_agent = -1;
  double best_direct = -1;
  // The two ways take turns within each round, so a slow spell of the machine is less likely to
  // fall on one of them alone.
  for (int round = 0; round < rounds; ++round) {
    auto at = std::chrono::steady_clock::now();
    // The port is passed on its own because the settings still hold 0, not the port the system
    // picked.
    const auto clip = kick_cut_download(env, *kick, api->port(), body);
    const double agent = seconds_since(at);
    if (!clip) {
      std::fprintf(stderr, "kick cut failed: %d %s\n", clip.failure().status, clip.failure().text.c_str());
      return 1;
    }
    at = std::chrono::steady_clock::now();
    if (!direct_cut(settings, direct_playlist, scratch.path() / "direct.mp4")) {
      std::fprintf(stderr, "direct ffmpeg failed\n");
      return 1;
    }
    const double direct = seconds_since(at);
    if (best_agent < 0 || agent < best_agent) best_agent = agent;
    if (best_direct < 0 || direct < best_direct) best_direct = direct;
  }
  std::printf("60 s window of a 640x360 VOD, best of %d\n", rounds);
  std::printf("ffmpeg straight on the upstream   %6.2f s\n", best_direct);
  std::printf("kick_cut_download via the proxy   %6.2f s\n", best_agent);
  // Above 1 the agent is slower: 12 s against 10 s gives 1.20, just within the target.
  std::printf("ratio agent/direct                %6.2f   (target <= 1.20)\n", best_agent / best_direct);
  return 0;
}
