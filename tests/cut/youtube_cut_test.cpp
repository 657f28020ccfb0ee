// POST /v1/cut-download for YouTube videos, and the refusals before any
// cut, with a fake yt-dlp (Debian's is too old for the options the agent
// passes).

#include "cut/cut_download.hpp"
#include "cut/cut_fixture.hpp"
#include "cut/route_checks.hpp"
#include "support/raw_http.hpp"
#include "support/resident_memory.hpp"
#include "support/test_api.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace varnet {
namespace {

using namespace testing;
using namespace std::chrono_literals;

constexpr const char* kSite = "Origin: https://orlenta.example";

// Progress on stdout as yt-dlp writes its own; on stderr FFmpeg's log, whose
// numbers are no progress; the unfinished ".part" beside the finished file.
constexpr const char* kDownloads = R"(printf '[download] Destination: %s\n' "$out"
printf '[download]  42.7%% of 1.00MiB at 2.00MiB/s ETA 00:01\n'
printf '[aac @ 0x55] Qavg: 364.340\n[libx264 @ 0x55] i16 v,h,dc,p: 59%% 25%%\n' >&2
printf partial > "$out.part"
printf '[download] 100%% of 1.00MiB in 00:00:01\n'
printf MP4DATA > "$out")";

Json youtube_body(std::string job_id = "cut-yt-1") {
  return Json{{"canonicalUrl", "https://m.youtube.com:443/watch?v=abc-DEF_123&list=L1"},
              {"externalId", "abc-DEF_123"},
              {"startSec", 10.5},
              {"endSec", 70},
              {"cutJobId", std::move(job_id)}};
}

struct YoutubeCut : ::testing::Test {
  CutResult cut(const Json& body, Settings settings = quick()) {
    return cut_download(CutEnv{settings, tools.data_folder(), log.recorder()}, body, {twitch, {}});
  }
  static Settings quick() {
    Settings settings;
    settings.ytdlp_poll_ms = 20;
    return settings;
  }
  MediaTools tools;
  RecordLog log;
  TwitchState twitch{Settings{}};
};

TEST_F(YoutubeCut, DownloadsTheSectionAndTakesOnlyTheFinishedFile) {
  tools.fake_ytdlp(kDownloads);
  const auto result = cut(youtube_body());
  ASSERT_TRUE(result) << result.failure().text;
  EXPECT_EQ(result.value(), "MP4DATA");

  std::vector<std::string> argv;
  std::istringstream lines(file_text(tools.argv_file()));
  for (std::string line; std::getline(lines, line);) argv.push_back(line);
  ASSERT_EQ(argv.size(), 17u);
  const std::filesystem::path output = argv[15];
  EXPECT_EQ(output.filename(), "clip.mp4");
  EXPECT_EQ(argv, (std::vector<std::string>{"--ffmpeg-location", tools.folder().string(), "-f",
                                            "bv*[height<=1080][ext=mp4]+ba[ext=m4a]/bv*[height<=1080]+ba/b",
                                            "--merge-output-format", "mp4", "--remux-video", "mp4",
                                            "--download-sections", "*10.500-70.000", "--force-keyframes-at-cuts",
                                            "--no-playlist", "--no-warnings", "--newline", "-o", output.string(),
                                            "https://www.youtube.com/watch?v=abc-DEF_123"}));
  EXPECT_EQ(file_text(tools.mode_file()), "700\n");
  EXPECT_FALSE(std::filesystem::exists(output.parent_path()));

  EXPECT_EQ(log.records(), (std::vector<CutRecord>{
                               {"cut-yt-1", "processing", 5, "Preparando o corte com yt-dlp…"},
                               {"cut-yt-1", "processing", 42, "Baixando o corte… 42%"},
                               {"cut-yt-1", "processing", 95, "Baixando o corte… 100%"},
                               {"cut-yt-1", "completed", 100, "Corte pronto."},
                           }));
}

// With --download-sections yt-dlp leaves the download to FFmpeg, whose stats
// lines go to the log, and prints its own progress only once at the end.
TEST_F(YoutubeCut, SectionProgressFollowsFfmpegsTimeInTheLog) {
  tools.fake_ytdlp(R"(for t in 00:00:10.00 00:00:25.00 00:00:25.00 00:00:45.00; do
  printf 'frame=  120 fps=0.0 q=-1.0 size=N/A time=%s bitrate=N/A speed=2x    \r' "$t" >&2
  sleep 0.3
done
printf MP4DATA > "$out"
printf '[download] 100%% of ~ 1.00MiB in 00:00:01\n')");
  const auto result = cut(youtube_body());  // a section of 59.5 seconds
  ASSERT_TRUE(result) << result.failure().text;
  EXPECT_EQ(log.records(), (std::vector<CutRecord>{
                               {"cut-yt-1", "processing", 5, "Preparando o corte com yt-dlp…"},
                               {"cut-yt-1", "processing", 19, "Baixando o corte… 16%"},
                               {"cut-yt-1", "processing", 42, "Baixando o corte… 42%"},
                               {"cut-yt-1", "processing", 72, "Baixando o corte… 75%"},
                               {"cut-yt-1", "processing", 95, "Baixando o corte… 100%"},
                               {"cut-yt-1", "completed", 100, "Corte pronto."},
                           }));
}

// A clip written whole by a yt-dlp that the agent's end stopped is not
// taken. The end cannot be undone, so it happens in a process of its own.
TEST_F(YoutubeCut, TheAgentsEndFailsTheCutWithItsOwnText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto written = tools.data_folder() / "written";
  tools.fake_ytdlp("printf MP4DATA > \"$out\"; touch '" + written.string() + "'; exec sleep 30");
  const auto ended_as_expected = [&] {
    auto result = std::async(std::launch::async, [&] { return cut(youtube_body()); });
    while (!std::filesystem::exists(written)) std::this_thread::sleep_for(10ms);
    platform::stop_all_child_runs();
    const auto ended = result.get();
    const Failure expected{std::string(platform::kAgentEndingText), 503};
    if (!ended) std::fprintf(stderr, "%d %s\n", ended.failure().status, ended.failure().text.c_str());
    return !ended && ended.failure() == expected &&
           log.records().back() == CutRecord{"cut-yt-1", "failed", 0, expected.text};
  };
  EXPECT_EXIT(std::_Exit(ended_as_expected() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(YoutubeCut, Failures) {
  const std::string long_line(400, 'e');
  const struct {
    const char* name;
    std::string behaviour;
    int status;
    std::string text;
    std::string detail;
  } cases[] = {
      {"error line passed on with its address",
       "printf '[aac] Qavg: 1.0\\nERROR: [youtube] abc: Video unavailable https://www.youtube.com/watch?v=abc\\n\\n' "
       ">&2; "
       "exit 1",
       502, "cut download failed: ERROR: [youtube] abc: Video unavailable https://www.youtube.com/watch?v=abc",
       "O yt-dlp terminou com erro."},
      {"error line after FFmpeg's stats",
       "printf 'frame=1 size=N/A time=00:00:04.00 bitrate=N/A\\r\\nERROR: ffmpeg exited with code 1\\n' >&2; exit 1",
       502, "cut download failed: ERROR: ffmpeg exited with code 1", "O yt-dlp terminou com erro."},
      {"only blank lines", "printf '\\n   \\n' >&2; exit 1", 502, "cut download failed: yt-dlp terminou com erro",
       "O yt-dlp terminou com erro."},
      {"long line", "printf '" + long_line + "\\n' >&2; exit 2", 502, "cut download failed: " + std::string(300, 'e'),
       "O yt-dlp terminou com erro."},
      {"killed by a signal", "kill -9 $$", 502, "cut download failed: yt-dlp terminou com erro",
       "O yt-dlp terminou com erro."},
      {"only the unfinished part", "printf x > \"$out.part\"", 502,
       "cut download failed: yt-dlp não produziu o arquivo", "O yt-dlp não produziu o arquivo."},
      {"empty file", ": > \"$out\"", 502, "cut download failed: arquivo vazio", "O arquivo do corte saiu vazio."},
  };
  for (const auto& c : cases) {
    tools.fake_ytdlp(c.behaviour);
    const auto result = cut(youtube_body());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.failure().status, c.status) << c.name;
    EXPECT_EQ(result.failure().text, c.text) << c.name;
    EXPECT_EQ(log.records().back(), (CutRecord{"cut-yt-1", "failed", 0, c.detail})) << c.name;
  }
}

TEST_F(YoutubeCut, TimeOutKillsYtdlpAndWhatItStartedAndAnswers) {
  const auto pid_file = tools.data_folder() / "child.pid";
  // An FFmpeg-like child of yt-dlp that keeps the pipe open.
  tools.fake_ytdlp("sleep 30 & echo $! > '" + pid_file.string() + "'; printf partial > \"$out.part\"; wait");
  Settings settings = quick();
  settings.cut_time_limit_ms = 2000;  // time for a loaded machine to start the child before the limit
  const auto started = std::chrono::steady_clock::now();
  const auto result = cut(youtube_body(), settings);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.failure().status, 504);
  EXPECT_EQ(result.failure().text, "o download do corte excedeu o tempo limite.");
  EXPECT_EQ(log.records().back(), (CutRecord{"cut-yt-1", "failed", 0, "O download do corte excedeu o tempo limite."}));

  const std::string pid = file_text(pid_file).substr(0, file_text(pid_file).find('\n'));
  ASSERT_FALSE(pid.empty());
  const std::string stat = file_text("/proc/" + pid + "/stat");
  EXPECT_TRUE(stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z") << stat;
  std::istringstream argv(file_text(tools.argv_file()));
  std::string output;
  for (std::string line, previous; std::getline(argv, line); previous = line) {
    if (previous == "-o") output = line;
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(output).parent_path())) << output;
}

struct CutRoute : ::testing::Test {
  RawResponse post(const Json& body, std::vector<std::string> headers = {kSite}) {
    return post_to(api, body, std::move(headers));
  }
  static RawResponse post_to(const TestApi& to, const Json& body, std::vector<std::string> headers = {kSite}) {
    return exchange(to.port(), make_request("POST", "/v1/cut-download", to.port(), headers, body.dump()));
  }
  MediaTools tools;
  TestApi api{Settings{}, tools.data_folder()};
};

TEST_F(CutRoute, AnswersTheClipAndKeepsTheLastRecord) {
  tools.fake_ytdlp(kDownloads);
  const auto response = post(youtube_body("cut-route"));
  ASSERT_EQ(response.status, 200u) << response.body;
  EXPECT_EQ(response.body, "MP4DATA");
  EXPECT_EQ(response.header("Content-Type"), "video/mp4");
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "https://orlenta.example");

  const auto jobs = Json::parse(exchange(api.port(), make_request("GET", "/v1/cut-jobs", api.port())).body);
  const auto& record = jobs["jobs"]["cut-route"];
  EXPECT_EQ(record["status"], "completed");
  EXPECT_EQ(record["progress"], (Json{{"detail", "Corte pronto."}, {"percent", 100}, {"phase", "corte"}}));
}

TEST_F(CutRoute, RefusalsBeforeAnyWork) {
  tools.fake_ytdlp("exit 0");
  const std::string twitch_url = "https://www.twitch.tv/videos/123";
  const auto body = [](Json fields) {
    Json request{{"startSec", 0}, {"endSec", 30}, {"cutJobId", "cut-refused"}};
    request.update(fields);
    return request;
  };
  const struct {
    const char* name;
    Json body;
    std::vector<std::string> headers;
    unsigned status;
    std::string answer;
  } cases[] = {
      {"window as text",
       body({{"externalId", "abc"}, {"startSec", "0"}}),
       {kSite},
       400,
       R"({"error":"janela de corte inválida."})"},
      {"window too long",
       body({{"externalId", "abc"}, {"endSec", 300.001}}),
       {kSite},
       422,
       R"({"error":"o corte não pode exceder 300s."})"},
      {"foreign address",
       body({{"canonicalUrl", "https://vimeo.example/1"}, {"externalId", "abc"}}),
       {kSite},
       400,
       R"({"error":"URL ou identidade do vídeo inválida."})"},
      {"capital scheme",
       body({{"canonicalUrl", "HTTPS://youtu.be/abc"}, {"externalId", "abc"}}),
       {kSite},
       400,
       R"({"error":"URL ou identidade do vídeo inválida."})"},
      {"user information behind a backslash",
       body({{"canonicalUrl", "https://127.0.0.1:17842\\@www.youtube.com/watch?v=a"}, {"externalId", "a"}}),
       {kSite},
       400,
       R"({"error":"URL ou identidade do vídeo inválida."})"},
      {"identifier too long",
       body({{"externalId", "abcdefghijklmnopq"}}),
       {kSite},
       400,
       R"({"error":"URL ou identidade do vídeo inválida."})"},
      {"Kick address goes to the Kick cut",
       body({{"canonicalUrl", "https://kick.com/v/abc"}, {"externalId", "abc"}}),
       {kSite},
       400,
       R"({"error":"URL do VOD da Kick inválida."})"},
      {"Twitch without an Origin",
       body({{"canonicalUrl", twitch_url}, {"externalId", "123"}}),
       {},
       403,
       "Origem não autorizada."},
      {"Twitch from a foreign site",
       body({{"canonicalUrl", twitch_url}, {"externalId", "123"}}),
       {"Origin: https://evil.example"},
       403,
       "Origem não autorizada."},
  };
  for (const auto& c : cases) {
    const auto response = post(c.body, c.headers);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.answer) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(response.header("Access-Control-Allow-Origin"), std::nullopt) << c.name;
    } else {
      expect_site_cors(response, c.name);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(tools.argv_file()));

  std::filesystem::remove(tools.folder() / "yt-dlp");
  const auto missing = post(body({{"externalId", "abc"}}));
  EXPECT_EQ(missing.status, 503u);
  EXPECT_EQ(missing.body, R"({"error":"media tools unavailable"})");
  expect_site_cors(missing, "tools missing");

  const auto jobs = exchange(api.port(), make_request("GET", "/v1/cut-jobs", api.port()));
  EXPECT_EQ(jobs.body, R"({"jobs":{}})");
}

TEST_F(CutRoute, FailuresOfTheWorkCarryCorsAndLeaveNoFolder) {
  const TemporaryFolderOverride temporary;
  Settings impatient;
  impatient.cut_time_limit_ms = 400;
  TestApi impatient_api{impatient, tools.data_folder()};
  const struct {
    const char* name;
    const char* behaviour;
    const TestApi& to;
    unsigned status;
    std::string answer;
  } cases[] = {
      {"yt-dlp fails", "echo 'ERROR: gone' >&2; exit 1", api, 502, "cut download failed: ERROR: gone"},
      {"empty clip", ": > \"$out\"", api, 502, "cut download failed: arquivo vazio"},
      {"time-out", "printf partial > \"$out.part\"; sleep 30", impatient_api, 504,
       "o download do corte excedeu o tempo limite."},
  };
  for (const auto& c : cases) {
    tools.fake_ytdlp(c.behaviour);
    const auto response = post_to(c.to, youtube_body("cut-failing"));
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(Json::parse(response.body), (Json{{"error", c.answer}})) << c.name;
    expect_site_cors(response, c.name);
  }
  tools.fake_ytdlp(kDownloads);
  EXPECT_EQ(post(youtube_body("cut-fine")).status, 200u);
  EXPECT_EQ(temporary.leftovers(), std::vector<std::string>{});
}

TEST_F(CutRoute, AnExitThatCannotBeCheckedFailsTheCutAtOnce) {
  tools.fake_ytdlp("exit 0");
  Settings settings;
  settings.cut_time_limit_ms = 8000;  // a run that took the lost exit for a running one would end here
  const TestApi patient{settings, tools.data_folder()};
  // With SIGCHLD ignored the system reaps yt-dlp itself, so its exit can no longer be checked.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &previous);
  const auto started = std::chrono::steady_clock::now();
  const auto response = post_to(patient, youtube_body("cut-lost"));
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_EQ(response.status, 500u);
  const std::string text = "falha ao aguardar o yt-dlp: No child processes";
  EXPECT_EQ(Json::parse(response.body), (Json{{"error", text}}));
  expect_site_cors(response, "exit unknown");
  const auto jobs = Json::parse(exchange(patient.port(), make_request("GET", "/v1/cut-jobs", patient.port())).body);
  EXPECT_EQ(jobs["jobs"]["cut-lost"]["progress"]["detail"], text);
}

TEST_F(CutRoute, TheClipIsHeldOnceWhileItIsSent) {
  constexpr std::uint64_t kClipMib = 96;
  tools.fake_ytdlp("head -c " + std::to_string(kClipMib) + "M /dev/zero > \"$out\"");
  std::ofstream(tools.data_folder() / "body.json") << youtube_body("cut-big").dump();
  testing::reset_resident_peak();
  const std::uint64_t before = testing::status_kib("VmHWM:");
  // curl reads the answer in a process of its own, so only the agent's side is measured here.
  const std::string command = "curl -s -o /dev/null -w '%{http_code} %{size_download}' -H '" + std::string(kSite) +
                              "' --data-binary @'" + (tools.data_folder() / "body.json").string() +
                              "' http://127.0.0.1:" + std::to_string(api.port()) + "/v1/cut-download";
  std::string answer;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) answer.append(buffer, n);
    ::pclose(pipe);
  }
  EXPECT_EQ(answer, "200 " + std::to_string(kClipMib << 20));
  const std::uint64_t growth_mib = (testing::status_kib("VmHWM:") - before) >> 10;
  EXPECT_LT(growth_mib, kClipMib * 3 / 2) << "a second copy of the clip was held";
}

}  // namespace
}  // namespace varnet
