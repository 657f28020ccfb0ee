// The Twitch routes through the real local API: a fake yt-dlp, Debian's
// ffmpeg and ffprobe in the media-tools folder, and a fake Twitch CDN over
// HTTPS serving an HLS rendition that ffmpeg made.

#include "platform/child_run.hpp"
#include "support/eventually.hpp"
#include "support/fake_https_upstream.hpp"
#include "support/hls_fixtures.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/test_api.hpp"
#include "tools/media_tools.hpp"
#include "tools/twitchdl.hpp"
#include "twitch/fake_cdn.hpp"
#include "twitch/fake_tools.hpp"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

namespace varnet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::RawResponse;

constexpr const char* kApp = "Origin: varnet://localhost";
constexpr const char* kSite = "Origin: https://orlenta.example";
const std::string kVodUrl = "https://www.twitch.tv/videos/2001";
const std::string kPlaylist = "https://d1abc.cloudfront.net/vod/index.m3u8";
// The parentheses matter: braces would make a two-character string. 32 characters is the shortest
// request id that the cancel route takes.
const std::string kRequestId(32, 'r');

// yt-dlp's description of VOD 2001, which lasts as long as the rendition.
const std::string kVod = R"({"id":"v2001","live_status":"was_live","is_live":false,"availability":"public",)"
                         R"("duration":3,"title":"Uma live","channel":"canal","thumbnail":"https://static/x.jpg"})";

// A valid audio-window request for VOD 2001. The metadata route accepts it too, with the window
// fields in it, and some tests rely on that.
Json window_body(double start, double end) {
  return Json{{"externalId", "2001"},
              {"canonicalUrl", "https://twitch.tv/videos/2001"},
              {"startSec", start},
              {"endSec", end},
              {"requestId", kRequestId}};
}

Json with(Json body, const Json& changes) {
  body.update(changes);
  return body;
}

// ffprobe's description of the bytes, as JSON.
Json probe_media(const fs::path& folder, const std::string& bytes) {
  const fs::path file = folder / "probed";
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string command =
      "ffprobe -v error -show_entries "
      "stream=codec_type,codec_name,sample_rate,channels,sample_fmt,width,height:format="
      "duration -of json '" +
      file.string() + "'";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
  }
  return Json::parse(text);
}

// ffprobe writes the duration as a JSON string, hence the stod.
double media_duration(const Json& probe) { return std::stod(probe["format"]["duration"].get<std::string>()); }

// Builds a fake CDN, a data folder with the three tools and an API for each test. A test may swap
// or remove a tool after the API has started; requests then meet whatever file is there.
struct TwitchRoutes : ::testing::Test {
  TwitchRoutes() {
    // The settings must be complete before TestApi is built from them at the end of the
    // constructor. They lead connections to the local server and name the certificate file that
    // goes with it.
    settings.test_connect_to = upstream.connect_to();
    settings.test_ca_file = testing::twitch_certificates().ca_file.string();
    upstream.serve_folder("/vod/", testing::hls_fixtures() / "ts");
    fs::create_directories(tools());
    fs::create_symlink("/usr/bin/ffmpeg", ffmpeg_path(tools()));
    fs::create_symlink("/usr/bin/ffprobe", ffprobe_path(tools()));
    fake_ytdlp("");
    api = std::make_unique<testing::TestApi>(settings, data.path());
  }

  fs::path tools() const { return data.path() / "media-tools"; }
  fs::path pid_file() const { return data.path() / "ytdlp.pid"; }
  fs::path release_file() const { return data.path() / "release"; }

  // A yt-dlp that answers the metadata run with kVod after `before_metadata`
  // and the playlist run with the fake CDN's playlist.
  void fake_ytdlp(const std::string& before_metadata) const {
    // A window runs this script twice: with --dump-single-json it prints the description,
    // otherwise the playlist address. The spaces around $* let the option match as a whole word
    // even at either end, and the quoted 'JSON' keeps the shell from expanding anything in the
    // description.
    testing::write_fake_tool(ytdlp_path(tools()), data.path() / "ytdlp.argv",
                             "case \" $* \" in\n*' --dump-single-json '*)\n" + before_metadata + "\ncat <<'JSON'\n" +
                                 kVod + "\nJSON\n;;\n*) printf '%s\\n' '" + kPlaylist + "' ;;\nesac");
  }
  // Its metadata run waits for release_file(), its pid in pid_file().
  void slow_ytdlp() const {
    // The shell writes its own process number, then looks for the release file every 0.02 s. A
    // test can so hold an operation in progress and let it go by making the file. The playlist run
    // does not wait.
    fake_ytdlp("echo $$ > '" + pid_file().string() + "'\nwhile [ ! -e '" + release_file().string() +
               "' ]; do sleep 0.02; done");
  }
  bool ytdlp_running() const {
    const auto text = testing::file_text(pid_file());
    // Signal 0 delivers nothing and just asks whether the process exists. A zombie still exists,
    // so false after a run means that the tool was reaped too.
    return !text.empty() && ::kill(static_cast<pid_t>(std::stol(text)), 0) == 0;
  }
  std::vector<std::string> ytdlp_argv() const { return testing::recorded_argv(data.path() / "ytdlp.argv"); }

  std::string request(const std::string& path, const Json& body, std::vector<std::string> headers = {kApp}) const {
    headers.emplace_back("Content-Type: application/json");
    return testing::make_request("POST", path, api->port(), headers, compact_json(body));
  }
  RawResponse post(const std::string& path, const Json& body, std::vector<std::string> headers = {kApp}) const {
    return testing::exchange(api->port(), request(path, body, std::move(headers)));
  }
  // Starts at once on a thread of its own, with copies of the path and body. The future's
  // destructor waits for the answer, so a future local to the test cannot leave the thread using a
  // fixture that is gone.
  std::future<RawResponse> post_later(const std::string& path, const Json& body) const {
    return std::async(std::launch::async, [this, path, body] { return post(path, body); });
  }

  // Work folders of this test process still in the temporary folder.
  static int work_folders_left() {
    // The process number in the prefix keeps the folders of other test programs running at the
    // same time out of the count.
    const std::string prefix = "ol-twitch-" + std::to_string(::getpid()) + "-";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
      count += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
    }
    return count;
  }

  // Members are destroyed from last to first, so the API goes before the data folder and the fake
  // server that it uses.
  Settings settings;
  testing::FakeHttpsUpstream upstream{testing::twitch_certificates()};
  testing::TempDir data;
  std::unique_ptr<testing::TestApi> api;
};

void expect_error(const RawResponse& response, unsigned status, const std::string& text) {
  EXPECT_EQ(response.status, status) << response.body;
  EXPECT_EQ(response.body, compact_json(Json{{"error", text}}));
}

TEST_F(TwitchRoutes, AudioWindowIsA16kMonoWavOfTheWindow) {
  const auto answer = post("/v1/twitch/audio-window", window_body(0.5, 2.5));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.header("Content-Type"), "audio/wav");
  EXPECT_EQ(answer.header("Cache-Control"), "no-store");
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "varnet://localhost");

  const Json probe = probe_media(data.path(), answer.body);
  const Json& stream = probe["streams"][0];
  EXPECT_EQ(stream["codec_name"], "pcm_s16le");
  EXPECT_EQ(stream["sample_fmt"], "s16");
  EXPECT_EQ(stream["sample_rate"], "16000");
  EXPECT_EQ(stream["channels"], 1);
  EXPECT_NEAR(media_duration(probe), 2.0, 0.01);

  // The canonical address goes to yt-dlp; only the window's segments are fetched.
  EXPECT_EQ(ytdlp_argv().back(), kVodUrl);
  std::vector<std::string> fetched;
  for (const auto& request : upstream.requests()) fetched.push_back(request.path());
  EXPECT_EQ(fetched, (std::vector<std::string>{"/vod/index.m3u8", "/vod/seg0.ts", "/vod/seg1.ts", "/vod/seg2.ts"}));
  EXPECT_EQ(work_folders_left(), 0);
  // A finished operation leaves no entry, unlike a cancelled one, whose id stays.
  EXPECT_TRUE(api->twitch->registry.entries().empty());

  // Works without a requestId, and right after the window, so the busy lock was given back. The
  // whole number 3 in the description comes out as 3.0.
  const auto metadata = post("/v1/twitch/metadata", Json{{"externalId", "2001"}, {"canonicalUrl", kVodUrl}});
  EXPECT_EQ(metadata.status, 200u);
  EXPECT_EQ(metadata.body, R"({"channelName":"canal","durationSec":3.0,"thumbnailUrl":"https://static/x.jpg",)"
                           R"("title":"Uma live"})");
  EXPECT_EQ(work_folders_left(), 0);
}

TEST_F(TwitchRoutes, WindowBoundsAndTheVodsDuration) {
  // These are refused from the request alone: 400 for a wrong type or value, 422 for a well-formed
  // window that is too long. The last case changes the id but not the address, so the two
  // disagree.
  const struct {
    const char* name;
    Json body;
    unsigned status;
    std::string text;
  } refused[] = {
      {"start equals end", window_body(1, 1), 400, "Janela Twitch inválida."},
      {"negative start", window_body(-0.5, 1), 400, "Janela Twitch inválida."},
      {"start as text", with(window_body(0, 1), {{"startSec", "0"}}), 400, "Janela Twitch inválida."},
      {"longer than 300 s", window_body(0, 300.001), 422, "A janela Twitch não pode exceder 300s."},
      {"id with a letter", with(window_body(0, 1), {{"externalId", "20a1"}}), 400, "ID Twitch inválido."},
      {"URL of another id", with(window_body(0, 1), {{"externalId", "2002"}}), 400,
       "URL Twitch inválida ou diferente do ID informado."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    expect_error(post("/v1/twitch/audio-window", c.body), c.status, c.text);
  }
  EXPECT_FALSE(fs::exists(data.path() / "ytdlp.argv")) << "no tool runs for a refused window";

  // A second past the end is refused after the metadata run; less is the VOD's end.
  expect_error(post("/v1/twitch/audio-window", window_body(2, 4)), 422, "A janela ultrapassa a duração do VOD Twitch.");
  EXPECT_EQ(work_folders_left(), 0);
  // The VOD lasts 3 s. An end of 4 was a full second over and refused; 3.9 is 0.9 s over and is
  // cut back to 3, so from 1 the audio lasts 2 s and not 2.9.
  for (const double end : {3.0, 3.9}) {
    const auto answer = post("/v1/twitch/audio-window", window_body(1, end));
    ASSERT_EQ(answer.status, 200u) << end << ": " << answer.body;
    EXPECT_NEAR(media_duration(probe_media(data.path(), answer.body)), 2.0, 0.01) << end;
  }
}

TEST_F(TwitchRoutes, GateMethodTargetAndBody) {
  const auto raw = [&](const std::string& method, const std::string& target, std::vector<std::string> headers,
                       std::optional<std::string> body) {
    return testing::exchange(api->port(), testing::make_request(method, target, api->port(), headers, body));
  };
  const std::string cancel = compact_json(Json{{"requestId", kRequestId}});
  // The 2001 here is a chunk size in hexadecimal, 8193 bytes, and not the VOD's number. A chunked
  // body declares no total length, so the limit has to hold for the bytes that arrive.
  const std::string chunked_8193 = "POST /v1/twitch/cancel HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api->port()) +
                                   "\r\n" + kApp + "\r\nTransfer-Encoding: chunked\r\n\r\n2001\r\n" +
                                   std::string(8193, ' ') + "\r\n0\r\n\r\n";
  // Exactly 8,192 bytes: the request padded with spaces.
  const std::string cancel_8192 = cancel + std::string(8192 - cancel.size(), ' ');
  const std::string refused_origin = R"({"error":"Origem não autorizada."})";
  // The requests are sent while this table is built, in the order written, before the loop checks
  // the first answer. A missing origin is refused in JSON, a foreign or empty one in plain text,
  // and neither answer carries the CORS header. Errors found for an accepted origin do carry it,
  // so that a page there can read them.
  const struct {
    const char* name;
    RawResponse answer;
    unsigned status;
    std::string body;
    bool cors;
  } cases[] = {
      {"no origin", raw("POST", "/v1/twitch/cancel", {}, cancel), 403, refused_origin, false},
      {"preflight without origin", raw("OPTIONS", "/v1/twitch/metadata", {}, {}), 403, refused_origin, false},
      {"foreign origin", raw("POST", "/v1/twitch/cancel", {"Origin: https://evil.example"}, cancel), 403,
       "Origem não autorizada.", false},
      {"empty origin", raw("POST", "/v1/twitch/cancel", {"Origin:"}, cancel), 403, "Origem não autorizada.", false},
      {"preflight", raw("OPTIONS", "/v1/twitch/audio-window", {kSite}, {}), 204, "", true},
      {"GET", raw("GET", "/v1/twitch/cancel", {kApp}, {}), 405, R"({"error":"Método não permitido."})", true},
      {"query string", raw("POST", "/v1/twitch/metadata?x=1", {kApp}, cancel), 400,
       R"({"error":"Rota Twitch inválida."})", true},
      {"8,193 bytes declared", raw("POST", "/v1/twitch/cancel", {kApp}, cancel_8192 + " "), 413,
       R"({"error":"Corpo Twitch excedeu o limite."})", true},
      {"8,193 bytes chunked", testing::exchange(api->port(), chunked_8193), 413,
       R"({"error":"Corpo Twitch excedeu o limite."})", true},
      {"8,192 bytes", raw("POST", "/v1/twitch/cancel", {kApp}, cancel_8192), 200, R"({"cancelled":true})", true},
      {"not JSON", raw("POST", "/v1/twitch/cancel", {kApp}, "{"), 400, R"({"error":"JSON inválido."})", true},
      {"not UTF-8", raw("POST", "/v1/twitch/cancel", {kApp}, "\"\xff\""), 400, R"({"error":"JSON inválido."})", true},
      {"cancel of a list", raw("POST", "/v1/twitch/cancel", {kApp}, "[]"), 400,
       R"({"error":"requestId Twitch inválido."})", true},
      {"metadata of a list", raw("POST", "/v1/twitch/metadata", {kApp}, "[]"), 400,
       R"({"error":"ID Twitch inválido."})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer.status, c.status) << c.name;
    EXPECT_EQ(c.answer.body, c.body) << c.name;
    EXPECT_EQ(c.answer.header("Access-Control-Allow-Origin").has_value(), c.cors) << c.name;
  }
  const auto origin_refusal = raw("POST", "/v1/twitch/cancel", {}, cancel);
  EXPECT_EQ(origin_refusal.header_names(),
            (std::vector<std::string>{"Content-Type", "Content-Length"}));  // the server adds only the framing

  // An id has 32 to 128 characters, from ASCII letters, digits, dash and underscore; the cases
  // stand on both sides of each length. A well-formed id that names no operation still gives 200.
  const struct {
    const char* name;
    Json id;
    unsigned status;
  } ids[] = {
      {"31 characters", std::string(31, 'a'), 400},
      {"32 characters", std::string(32, 'a'), 200},
      {"128 characters", std::string(128, 'Z'), 200},
      {"129 characters", std::string(129, 'a'), 400},
      {"dot", std::string(31, 'a') + ".", 400},
      {"letter outside ASCII", std::string(31, 'a') + "é", 400},
      {"number", 12345, 400},
      {"null", nullptr, 400},
      {"dash and underscore", "0123456789-abcdefghij_ABCDEFGHIJ", 200},
  };
  for (const auto& c : ids) {
    EXPECT_EQ(post("/v1/twitch/cancel", Json{{"requestId", c.id}}).status, c.status) << c.name;
  }
  // A request id that is given must be valid, even where it is optional.
  expect_error(
      post("/v1/twitch/metadata", Json{{"externalId", "2001"}, {"canonicalUrl", kVodUrl}, {"requestId", nullptr}}), 400,
      "requestId Twitch inválido.");
}

TEST_F(TwitchRoutes, WithoutYtdlpOnlyCancelWorks) {
  // ffmpeg and ffprobe stay in place, so the lack of yt-dlp alone makes the tools unavailable.
  // Cancelling needs no tool and still answers.
  fs::remove(ytdlp_path(tools()));
  expect_error(post("/v1/twitch/audio-window", window_body(0, 1)), 503, "media tools unavailable");
  expect_error(post("/v1/twitch/metadata", window_body(0, 1)), 503, "media tools unavailable");
  EXPECT_EQ(post("/v1/twitch/cancel", Json{{"requestId", kRequestId}}).status, 200u);
}

TEST_F(TwitchRoutes, ASecondOperationWhileOneRunsIsRefusedAtOnce) {
  slow_ytdlp();
  auto first = post_later("/v1/twitch/audio-window", window_body(0.5, 2.5));
  // The pid file shows that the first operation has reached its metadata run and holds the busy
  // lock; asking sooner would be a race.
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file()); }));

  const auto started = std::chrono::steady_clock::now();
  const std::string busy = "Outra operação Twitch está em andamento.";
  expect_error(post("/v1/twitch/audio-window", with(window_body(0, 1), {{"requestId", std::string(32, 'o')}})), 429,
               busy);
  expect_error(post("/v1/twitch/metadata", Json{{"externalId", "2001"}, {"canonicalUrl", kVodUrl}}), 429, busy);
  // A clip names its operation by cutJobId instead of requestId, yet it is held off by the same
  // lock as the two other routes.
  Json clip = with(window_body(0, 1), {{"cutJobId", "cut-busy"}});
  clip.erase("requestId");
  expect_error(post("/v1/cut-download", clip), 429, busy);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // The refused ones gave their registrations back.
  EXPECT_EQ(api->twitch->registry.entries().size(), 1u);

  std::ofstream(release_file()).put('\n');
  const auto answer = first.get();
  EXPECT_EQ(answer.status, 200u) << answer.body;
  EXPECT_TRUE(api->twitch->registry.entries().empty());
}

// The agent's end cannot be undone, so it happens in a process of its own.
TEST_F(TwitchRoutes, TheAgentsEndFailsAWindowAndStartsNothingAfterIt) {
  // The threadsafe style starts the test program afresh and runs this test again up to the exit
  // check. The fixture already has other threads, and a plain fork would carry over the calling
  // thread alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An FFmpeg that writes the whole WAV, then keeps running until it is killed.
  const fs::path written = data.path() / "wav-written";
  // The path is a link to the system's ffmpeg. Writing to it would go through the link, so the
  // link is removed first.
  fs::remove(ffmpeg_path(tools()));
  // The marker appears only if ffmpeg succeeded. exec then turns the script's own process into the
  // sleep, so the tool has done its work but not exited when the end comes.
  testing::write_fake_tool(ffmpeg_path(tools()), data.path() / "ffmpeg.argv",
                           "/usr/bin/ffmpeg \"$@\" || exit $?\ntouch '" + written.string() + "'\nexec sleep 30");
  // The child exits with 0 only if the WAV was written, the running window still got the 503
  // refusal instead of it, and a later request got the same refusal. The argv file is deleted
  // between the two requests, so finding it again would mean that yt-dlp was started. Both answers
  // go to stderr to explain a failure, and _Exit leaves without running destructors.
  EXPECT_EXIT(
      {
        auto window = post_later("/v1/twitch/audio-window", window_body(0.5, 2.5));
        const bool ran = eventually([&] { return fs::exists(written); });
        platform::stop_all_child_runs();
        const auto stopped = window.get();
        fs::remove(data.path() / "ytdlp.argv");
        const auto later = post("/v1/twitch/metadata", Json{{"externalId", "2001"}, {"canonicalUrl", kVodUrl}});
        const std::string refusal = compact_json(Json{{"error", std::string(platform::kAgentEndingText)}});
        std::fprintf(stderr, "%u %s\n%u %s\n", stopped.status, stopped.body.substr(0, 200).c_str(), later.status,
                     later.body.c_str());
        const bool ok = ran && stopped.status == 503 && stopped.body == refusal && later.status == 503 &&
                        later.body == refusal && !fs::exists(data.path() / "ytdlp.argv");
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TwitchRoutes, CancelBeforeTheRequestStopsIt) {
  // No operation has this id yet, but the answer is the same as for a running one. The
  // cancellation is kept for the request that comes later.
  EXPECT_EQ(post("/v1/twitch/cancel", Json{{"requestId", kRequestId}}).body, R"({"cancelled":true})");
  expect_error(post("/v1/twitch/audio-window", window_body(0.5, 2.5)), 499, "Operação Twitch cancelada.");
  EXPECT_FALSE(fs::exists(data.path() / "ytdlp.argv"));
  // The same id from another origin names another operation.
  const auto elsewhere = post("/v1/twitch/metadata", window_body(0.5, 2.5), {kSite});
  EXPECT_EQ(elsewhere.status, 200u) << elsewhere.body;
}

TEST_F(TwitchRoutes, CancelDuringARunEndsItsProcessAndFolder) {
  slow_ytdlp();
  auto window = post_later("/v1/twitch/audio-window", window_body(0.5, 2.5));
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file()); }));
  EXPECT_EQ(work_folders_left(), 1);

  EXPECT_EQ(post("/v1/twitch/cancel", Json{{"requestId", kRequestId}}).body, R"({"cancelled":true})");
  expect_error(window.get(), 499, "Operação Twitch cancelada.");
  EXPECT_FALSE(ytdlp_running());
  EXPECT_EQ(work_folders_left(), 0);
  // Its id stays cancelled; the busy lock is free for others.
  expect_error(post("/v1/twitch/audio-window", window_body(0.5, 2.5)), 499, "Operação Twitch cancelada.");
  // The fake yt-dlp is still the slow one; without this file the metadata run below would wait for
  // it.
  std::ofstream(release_file()).put('\n');
  EXPECT_EQ(post("/v1/twitch/metadata", Json{{"externalId", "2001"}, {"canonicalUrl", kVodUrl}}).status, 200u);
}

// A client that left has its window cancelled, as by the cancel route; one
// that only shut its sending side still reads and gets its window. Only an
// HTTP/1.1 client can be asked which it is: for an HTTP/1.0 one the end of
// its sending side is its end.
TEST_F(TwitchRoutes, AClientThatLeavesCancelsItsWindowOneThatOnlyStopsSendingGetsIt) {
  enum class Leaving { closes, stops_sending };
  const struct {
    const char* name;
    std::string_view version;
    Leaving leaving;
    bool answered;
  } cases[] = {
      {"HTTP/1.1, closes", "HTTP/1.1", Leaving::closes, false},
      {"HTTP/1.0, closes", "HTTP/1.0", Leaving::closes, false},
      {"HTTP/1.1, only stops sending", "HTTP/1.1", Leaving::stops_sending, true},
      {"HTTP/1.0, only stops sending", "HTTP/1.0", Leaving::stops_sending, false},
  };
  slow_ytdlp();
  // A cancelled id stays cancelled, so each case needs its own: 32 times 'a', then 'b', 'c' and
  // 'd'.
  char id = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the case before would end the wait below too early and let the tool run
    // straight through.
    fs::remove(pid_file());
    fs::remove(release_file());
    const std::string request_id(32, id++);
    std::string bytes = request("/v1/twitch/audio-window", with(window_body(0.5, 2.5), {{"requestId", request_id}}));
    // The first match is in the request line, so this changes the version the client speaks and
    // nothing else.
    bytes.replace(bytes.find("HTTP/1.1"), c.version.size(), c.version);
    auto client = std::make_unique<testing::RawConnection>(api->port());
    client->send(bytes);
    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file()); }));
    if (c.leaving == Leaving::closes) {
      client.reset();
    } else {
      client->stop_sending();
    }
    if (c.answered) {
      std::this_thread::sleep_for(300ms);  // several looks of the hang-up watch
      EXPECT_TRUE(ytdlp_running());
      std::ofstream(release_file()).put('\n');
      RawResponse answer = client->read_response();
      while (answer.status < 200) answer = client->read_response();  // interim answers may come first
      EXPECT_EQ(answer.status, 200u) << answer.body;
      EXPECT_EQ(answer.header("Content-Type"), "audio/wav");
    } else {
      // The release file is absent here, so the script cannot have finished by itself. A client
      // that left has no answer to wait for, hence the polling.
      EXPECT_TRUE(eventually([&] { return !ytdlp_running() && work_folders_left() == 0; }));
      // Cancelled as by the cancel route: its id is left as a cancelled marker.
      EXPECT_TRUE(eventually([&] {
        const auto entries = api->twitch->registry.entries();
        return std::any_of(entries.begin(), entries.end(), [&](const TwitchOperation& entry) {
          return entry.request_id == request_id && !entry.active && entry.cancel->load();
        });
      }));
      // No tool waits for it now, but after the last case it lets the closing metadata request
      // pass through the slow script.
      std::ofstream(release_file()).put('\n');
    }
    // The next case starts once this operation has let go of the busy lock.
    ASSERT_TRUE(eventually([&] {
      // A cancelled marker stays in the registry without being active, so the check looks for
      // active entries and not for an empty list.
      const auto entries = api->twitch->registry.entries();
      return std::none_of(entries.begin(), entries.end(), [](const TwitchOperation& entry) { return entry.active; });
    }));
  }
  EXPECT_EQ(post("/v1/twitch/metadata", Json{{"externalId", "2001"}, {"canonicalUrl", kVodUrl}}).status, 200u);
}

// A TwitchDownloaderCLI installed and verified as the tools code leaves it:
// it records its argv and the cut records at its start, then makes the
// asked stretch as an MP4 of test picture and tone with Debian's ffmpeg.
struct TwitchClip : TwitchRoutes {
  void install_twitchdl() const {
    const fs::path folder = twitchdl_folder(tools());
    fs::create_directories(folder);
    // The script fetches /v1/cut-jobs from the same API, which must therefore answer while the
    // clip request is still open. Its loop remembers the previous argument to pick up option
    // values, and ${a%ms} drops the unit: 2000ms and 14500ms give (14500 - 2000) / 1000 = 12.5 s
    // of video. The shell exits before the row of # signs, which just adds to the size.
    const std::string script =
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argv_file().string() + "'\n" +
        "curl -s http://127.0.0.1:" + std::to_string(api->port()) + "/v1/cut-jobs > '" + jobs_file().string() +
        "'\n"
        "prev=; for a in \"$@\"; do case $prev in --beginning) b=${a%ms};; --ending) e=${a%ms};;"
        " --output) out=$a;; --ffmpeg-path) ff=$a;; esac; prev=$a; done\n"
        "\"$ff\" -nostdin -v error -threads 1 -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440"
        " -t $(awk \"BEGIN { print ($e - $b) / 1000 }\") -c:v libx264 -preset ultrafast -threads 1 -c:a aac"
        " -shortest \"$out\"\n"
        "exit $?\n" +
        std::string(65536, '#') + "\n";
    std::ofstream(twitchdl_exe_path(tools())) << script;
    fs::permissions(twitchdl_exe_path(tools()), fs::perms::owner_all);
    std::ofstream(folder / "COPYRIGHT.txt") << "c";
    std::ofstream(folder / "THIRD-PARTY-LICENSES.txt") << "licenses";
    // The sizes listed agree with the files: the script's real length, 1 byte for "c" and 8 for
    // "licenses". Changing one of those texts means changing its number here.
    std::ofstream(folder / "ready.txt") << "TwitchDownloaderCLI/1.56.5\n"
                                        << settings.twitchdl_archive_sha256 << "\nTwitchDownloaderCLI|" << script.size()
                                        << "\nCOPYRIGHT.txt|1\nTHIRD-PARTY-LICENSES.txt|8\n";
  }
  fs::path argv_file() const { return data.path() / "twitchdl.argv"; }
  fs::path jobs_file() const { return data.path() / "jobs-during-download.json"; }

  static Json clip_body(double start, double end) {
    Json body = with(window_body(start, end), {{"cutJobId", "cut-twitch"}});
    body.erase("requestId");
    return body;
  }
  Json cut_record() const {
    const auto jobs = testing::exchange(api->port(), testing::make_request("GET", "/v1/cut-jobs", api->port()));
    return Json::parse(jobs.body)["jobs"]["cut-twitch"];
  }
};

TEST_F(TwitchClip, ClipIsAnH264AndAacMp4OfTheAskedLength) {
  install_twitchdl();
  auto vod = Json::parse(kVod);
  // The clip ends at 14.5 s, past the end of the usual 3 s VOD, which would have it refused.
  vod["duration"] = 3600;
  testing::write_fake_tool(ytdlp_path(tools()), data.path() / "ytdlp.argv",
                           "cat <<'JSON'\n" + compact_json(vod) + "\nJSON");

  // 12.0004 s is 12000.4 ms and becomes 12000, so the start is brought to whole milliseconds
  // before the pre-roll is taken off.
  const auto answer = post("/v1/cut-download", clip_body(12.0004, 14.5));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.header("Content-Type"), "video/mp4");
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "varnet://localhost");

  const Json probe = probe_media(data.path(), answer.body);
  ASSERT_EQ(probe["streams"].size(), 2u);
  EXPECT_EQ(probe["streams"][0]["codec_name"], "h264");
  EXPECT_EQ(probe["streams"][1]["codec_name"], "aac");
  // The download lasts 12.5 s because of the pre-roll; an answer of 14.5 - 12 = 2.5 s shows that
  // the pre-roll was cut off again.
  EXPECT_NEAR(media_duration(probe), 2.5, 0.1);

  const auto argv = testing::recorded_argv(argv_file());
  // The checks below go by position, so adding or moving an option breaks them. argv[0] is the
  // first argument, as the script does not record its own name.
  ASSERT_EQ(argv.size(), 22u);
  EXPECT_EQ(argv[2], "2001");
  EXPECT_EQ(argv[4], "2000ms");  // 10 s of pre-roll before 12.000
  EXPECT_EQ(argv[6], "14500ms");

  // Saved by the script during the download, so it shows the state in between, which is gone once
  // the answer has come.
  const auto during = Json::parse(testing::file_text(jobs_file()))["jobs"]["cut-twitch"];
  EXPECT_EQ(during["status"], "processing");
  EXPECT_EQ(during["progress"]["percent"], 5);
  EXPECT_EQ(during["progress"]["detail"], "Baixando o corte Twitch no Varnet…");
  const Json done = cut_record();
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["progress"]["detail"], "Corte pronto.");
  EXPECT_EQ(work_folders_left(), 0);
}

TEST_F(TwitchClip, WithoutAVerifiedDownloaderTheClipFailsButWindowsWork) {
  const std::string not_ready =
      "A ferramenta local de vídeo Twitch ainda não está pronta. No Varnet, prepare as ferramentas de download e tente "
      "novamente. Não é necessário login na Twitch.";
  expect_error(post("/v1/cut-download", clip_body(0, 1)), 503, not_ready);
  // yt-dlp did not run, so the missing downloader is noticed before any metadata is asked for.
  EXPECT_FALSE(fs::exists(data.path() / "ytdlp.argv"));
  // A clip refused this early still leaves a record, with the same text that the client got.
  const Json record = cut_record();
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(record["progress"]["detail"], not_ready);
  EXPECT_EQ(post("/v1/twitch/audio-window", window_body(0, 1)).status, 200u);
}

}  // namespace
}  // namespace varnet
