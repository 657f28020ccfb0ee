// Kick cuts end to end: POST /v1/cut-download, Debian's ffmpeg reading the
// agent's own Kick proxy over loopback, and a fake Kick over HTTPS.

#include "cut/cut_fixture.hpp"
#include "cut/hls_rendition.hpp"
#include "cut/route_checks.hpp"
#include "kick/kick_fixture.hpp"
#include "support/loopback_listener.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <tuple>

namespace varnet {
namespace {

using namespace testing;
using namespace std::chrono_literals;

constexpr const char* kId = "0123abcd-89ab-4def-8123-456789ABCDEF";
const std::string kApiPath = std::string("/api/v1/stream/") + kId + "/playback";
const std::string kVodPath = "/ivs/v1/acct/vod/";

// 20 seconds in 2-second segments, made once per test process.
const std::filesystem::path& rendition() {
  static const std::unique_ptr<TempDir> folder = [] {
    auto made = std::make_unique<TempDir>();
    make_hls_rendition(made->path(), 20, 160, 90);
    return made;
  }();
  return folder->path();
}

Json kick_body(double start, double end) {
  return Json{{"canonicalUrl", std::string("https://kick.com/chan/videos/") + kId},
              {"externalId", kId},
              {"startSec", start},
              {"endSec", end},
              {"cutJobId", "cut-kick"}};
}

std::string run_text(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

struct KickCut : ::testing::Test {
  KickCut() {
    tools.fake_ytdlp("exit 1");  // present, as every cut needs, but never run here
    upstream.serve_folder(kVodPath, rendition());
    playback_is(std::string(kStream) + "master.m3u8");
  }

  static Settings settings_for(const FakeHttpsUpstream& upstream) {
    Settings settings;
    settings.test_connect_to = upstream.connect_to();
    settings.test_ca_file = kick_certificates().ca_file.string();
    settings.kick_cut_poll_ms = 20;
    return settings;
  }

  void playback_is(const std::string& address) {
    upstream.route(kApiPath, [address](const UpstreamRequest&) {
      return UpstreamReply{
          200, {{"Content-Type", "application/json"}}, R"({"playback_url":{"vod":")" + address + "\"}}"};
    });
  }

  void segment_answers(int index, UpstreamHandler handler) {
    upstream.route(kVodPath + "seg" + std::to_string(index) + ".ts", std::move(handler));
  }

  RawResponse post(const Json& body) {
    return exchange(api.port(), make_request("POST", "/v1/cut-download", api.port(), {kSiteOrigin}, body.dump()));
  }

  Json cut_record() {
    const auto jobs = Json::parse(exchange(api.port(), make_request("GET", "/v1/cut-jobs", api.port())).body);
    return jobs["jobs"].value("cut-kick", Json());
  }

  FakeHttpsUpstream upstream{kick_certificates()};
  MediaTools tools;
  TestApi api{settings_for(upstream), tools.data_folder()};
};

TEST_F(KickCut, CutsTheWindowThroughTheProxyIntoAnMp4) {
  // Slow segments leave the poller time to see the cut at work.
  for (int i = 0; i < 10; ++i) {
    const auto file = rendition() / ("seg" + std::to_string(i) + ".ts");
    segment_answers(i, [file](const UpstreamRequest& request) {
      std::this_thread::sleep_for(100ms);
      return file_reply(file_text(file), "video/mp2t", request.header("Range"));
    });
  }
  std::atomic<bool> done{false};
  std::vector<Json> seen;
  const auto note = [&] {
    if (auto record = cut_record(); !record.is_null() && (seen.empty() || seen.back() != record))
      seen.push_back(record);
  };
  std::thread poller([&] {
    for (; !done; std::this_thread::sleep_for(5ms)) note();
  });
  const auto response = post(kick_body(3.5, 9.5));
  done = true;
  poller.join();
  note();

  ASSERT_EQ(response.status, 200u) << response.body;
  EXPECT_EQ(response.header("Content-Type"), "video/mp4");
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "https://orlenta.example");
  const TempDir scratch;
  const auto clip = scratch.path() / "clip.mp4";
  std::ofstream(clip, std::ios::binary) << response.body;
  const auto probe = Json::parse(
      run_text("ffprobe -v error -show_entries stream=codec_name:format=duration -of json '" + clip.string() + "'"));
  std::multiset<std::string> codecs;
  for (const auto& stream : probe["streams"]) codecs.insert(stream["codec_name"].get<std::string>());
  EXPECT_EQ(codecs, (std::multiset<std::string>{"aac", "h264"}));
  EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 6.0, 0.15);

  ASSERT_GE(seen.size(), 2u);
  int last_percent = 0;
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["status"], "processing") << seen[i];
    const int percent = seen[i]["progress"]["percent"];
    EXPECT_GE(percent, last_percent) << seen[i];
    last_percent = percent;
  }
  EXPECT_EQ(seen.back()["status"], "completed");
  EXPECT_EQ(seen.back()["progress"], (Json{{"detail", "Corte pronto."}, {"percent", 100}, {"phase", "corte"}}));

  // FFmpeg came back through the proxy for every segment it read.
  std::set<std::string> segments;
  for (const auto& request : upstream.requests()) {
    if (request.path().ends_with(".ts")) segments.insert(request.path().substr(kVodPath.size()));
  }
  EXPECT_TRUE(segments.contains("seg2.ts") && segments.contains("seg4.ts")) << segments.size();
}

TEST_F(KickCut, FailuresEndTheRecordCarryCorsAndLeaveNoFolder) {
  const TemporaryFolderOverride temporary;
  const std::string ffmpeg_failed = "O FFmpeg não conseguiu gerar o corte da Kick.";
  const struct {
    const char* name;
    std::function<void()> arrange;
    unsigned status;
    std::string answer;
    std::string detail;
  } cases[] = {
      {"Kick does not know the video",
       [&] { upstream.route(kApiPath, [](const UpstreamRequest&) {
               return UpstreamReply{404, {}, "{}"};
             }); }, 404,
       "não foi possível resolver o VOD da Kick: a origem HLS recusou o recurso (HTTP 404).",
       "não foi possível resolver o VOD da Kick: a origem HLS recusou o recurso (HTTP 404)."},
      {"FFmpeg fails on the playlist, its address hidden", [&] { playback_is(std::string(kStream) + "missing.m3u8"); },
       502, "kick cut failed: [url] Server returned 404 Not Found", ffmpeg_failed},
      {"a segment fails inside the window",
       [&] {
         playback_is(std::string(kStream) + "master.m3u8");
         segment_answers(2, [](const UpstreamRequest&) { return UpstreamReply{503, {}, "busy"}; });
       },
       502, "kick cut failed: o proxy local não conseguiu ler todos os segmentos do VOD", ffmpeg_failed},
  };
  for (const auto& c : cases) {
    c.arrange();
    const auto response = post(kick_body(3.5, 9.5));
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(Json::parse(response.body), (Json{{"error", c.answer}})) << c.name;
    expect_site_cors(response, c.name);
    const auto record = cut_record();
    EXPECT_EQ(record["status"], "failed") << c.name;
    EXPECT_EQ(record["progress"]["detail"], c.detail) << c.name;
    EXPECT_EQ(record["progress"]["percent"], 0) << c.name;
  }
  upstream.route(kVodPath + "seg2.ts", [](const UpstreamRequest& request) {
    return file_reply(file_text(rendition() / "seg2.ts"), "video/mp2t", request.header("Range"));
  });
  EXPECT_EQ(post(kick_body(3.5, 9.5)).status, 200u);
  EXPECT_EQ(temporary.leftovers(), std::vector<std::string>{});
}

// An HTTP proxy on loopback that notes the request line of whatever reaches
// it and refuses it.
class RecordingProxy {
 public:
  RecordingProxy() : thread_([this](std::stop_token stop) { serve(stop); }) {}
  std::string address() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd waiting{listener_.socket(), POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const platform::UniqueFd client(::accept4(listener_.socket(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      char buffer[4096];
      const auto got = ::recv(client.get(), buffer, sizeof buffer, 0);
      const std::string head(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(head.substr(0, head.find("\r\n")));
      }
      const std::string_view refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      std::ignore = ::send(client.get(), refusal.data(), refusal.size(), MSG_NOSIGNAL);
    }
  }

  LoopbackListener listener_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::jthread thread_;  // last: it uses the members above
};

TEST_F(KickCut, FfmpegReachesTheAgentDirectlyWhateverTheUsersProxy) {
  RecordingProxy proxy;
  ::setenv("http_proxy", proxy.address().c_str(), 1);
  const auto response = post(kick_body(3.5, 9.5));
  ::unsetenv("http_proxy");
  EXPECT_EQ(response.status, 200u) << response.body;
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{});
}

TEST_F(KickCut, RefusalsWriteNoRecord) {
  const struct {
    const char* name;
    Json body;
    unsigned status;
    std::string answer;
  } cases[] = {
      {"window", kick_body(9, 3), 400, "janela de corte inválida."},
      {"too long", kick_body(0, 301), 422, "o corte não pode exceder 300s."},
      {"identifier not in UUID form",
       Json{{"canonicalUrl", "https://kick.com/videos/0123abcd-89ab-4def-8123-456789abcde&"},
            {"externalId", "0123abcd-89ab-4def-8123-456789abcde&"},
            {"startSec", 0},
            {"endSec", 5}},
       400, "URL do VOD da Kick inválida."},
  };
  for (const auto& c : cases) {
    const auto response = post(c.body);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(Json::parse(response.body), (Json{{"error", c.answer}})) << c.name;
    expect_site_cors(response, c.name);
  }
  std::filesystem::remove(tools.folder() / "ffmpeg");
  const auto missing = post(kick_body(0, 5));
  EXPECT_EQ(missing.status, 503u);
  EXPECT_EQ(missing.body, R"({"error":"media tools unavailable"})");
  expect_site_cors(missing, "tools missing");
  EXPECT_TRUE(cut_record().is_null());
  EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(KickCut, TimeOutAnswersWhileASegmentHangs) {
  Settings settings = settings_for(upstream);
  settings.cut_time_limit_ms = 1500;
  TestApi impatient{settings, tools.data_folder()};
  segment_answers(2, [](const UpstreamRequest&) {
    UpstreamReply reply{200, {{"Content-Type", "video/mp2t"}}, std::string(100000, 'x')};
    reply.stall_after = 1000;
    return reply;
  });
  const auto started = std::chrono::steady_clock::now();
  const auto response = exchange(impatient.port(), make_request("POST", "/v1/cut-download", impatient.port(),
                                                                {kSiteOrigin}, kick_body(3.5, 9.5).dump()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(response.status, 504u);
  EXPECT_EQ(response.body, R"({"error":"o corte da Kick excedeu o tempo limite."})");
  expect_site_cors(response, "time-out");
  const auto jobs = Json::parse(exchange(impatient.port(), make_request("GET", "/v1/cut-jobs", impatient.port())).body);
  EXPECT_EQ(jobs["jobs"]["cut-kick"]["progress"]["detail"], "O corte da Kick excedeu o tempo limite.");
}

}  // namespace
}  // namespace varnet
