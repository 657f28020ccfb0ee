// Kick cuts end to end: POST /v1/cut-download, Debian's ffmpeg reading the
// agent's own Kick proxy over loopback, and a fake Kick over HTTPS.

#include "cut/cut_fixture.hpp"
#include "cut/hls_rendition.hpp"
#include "cut/route_checks.hpp"
#include "kick/kick_fixture.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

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

// tests/support/recording_proxy.py: every other host than loopback is
// reached at `outside`, and every request is written down.
class RecordingProxy {
 public:
  explicit RecordingProxy(std::uint16_t outside) {
    platform::ProcessSpec spec;
    spec.program = "/usr/bin/python3";
    spec.arguments = {VARNET_TESTS_DIR "/support/recording_proxy.py",
                      "--port-file",
                      port_file_.string(),
                      "--record",
                      record_.string(),
                      "--outside",
                      std::to_string(outside)};
    auto started = platform::Process::start(spec);
    if (!started) throw std::runtime_error(started.failure().text);
    process_.emplace(std::move(*started));
    for (int i = 0; i < 200 && file_text(port_file_).empty(); ++i) std::this_thread::sleep_for(50ms);
  }
  std::string address() const { return "http://127.0.0.1:" + file_text(port_file_); }
  std::vector<Json> requests() const {
    std::vector<Json> lines;
    std::istringstream in(file_text(record_));
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }

 private:
  TempDir dir_;
  std::filesystem::path port_file_ = dir_.path() / "port";
  std::filesystem::path record_ = dir_.path() / "requests.jsonl";
  std::optional<platform::Process> process_;
};

// The user's proxy in every variable a program reads, and a no_proxy entry of the user's own.
struct ProxyVariables {
  static constexpr std::array<const char*, 6> kProxies = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                          "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
  explicit ProxyVariables(const std::string& proxy) {
    for (const char* name : kProxies) ::setenv(name, proxy.c_str(), 1);
    for (const char* name : {"no_proxy", "NO_PROXY"}) ::setenv(name, "corp.example", 1);
  }
  ~ProxyVariables() {
    for (const char* name : kProxies) ::unsetenv(name);
    for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);
  }
  ProxyVariables(const ProxyVariables&) = delete;
  ProxyVariables& operator=(const ProxyVariables&) = delete;
};

// Kick is reached through the proxy; FFmpeg reads the agent's own playlist
// over loopback without it.
TEST(KickCutBehindAProxy, KickThroughTheProxyAndLoopbackWithout) {
  FakeHttpsUpstream upstream{kick_certificates()};
  upstream.serve_folder(kVodPath, rendition());
  upstream.route(kApiPath, [](const UpstreamRequest&) {
    return UpstreamReply{200,
                         {{"Content-Type", "application/json"}},
                         R"({"playback_url":{"vod":")" + std::string(kStream) + "master.m3u8\"}}"};
  });
  const RecordingProxy proxy(upstream.port());
  const ProxyVariables variables(proxy.address());
  MediaTools tools;
  tools.fake_ytdlp("exit 1");
  Settings settings;
  settings.test_ca_file = kick_certificates().ca_file.string();
  settings.kick_cut_poll_ms = 20;
  const TestApi api{settings, tools.data_folder()};

  const auto response = exchange(
      api.port(), make_request("POST", "/v1/cut-download", api.port(), {kSiteOrigin}, kick_body(3.5, 9.5).dump()));
  ASSERT_EQ(response.status, 200u) << response.body;
  EXPECT_EQ(response.header("Content-Type"), "video/mp4");

  std::set<std::string> tunnels;
  for (const auto& request : proxy.requests()) {
    EXPECT_FALSE(request["loopback"].get<bool>()) << request;
    tunnels.insert(request["method"].get<std::string>() + " " + request["target"].get<std::string>());
  }
  EXPECT_EQ(tunnels, (std::set<std::string>{"CONNECT " + settings.kick_api_host + ":443",
                                            "CONNECT " + settings.kick_stream_host + ":443"}));
}

}  // namespace
}  // namespace varnet
