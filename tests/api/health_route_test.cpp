// GET /health: every member in its order, with the tools and the engine present and absent.

#include "native_engine/engine_status.hpp"

#include "../native_engine/engine_fixture.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/test_api.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace varnet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Holds one running API and the pieces of the /health body that vary between tests. A test edits
// the string members to match the state it set up, then compares health() with expected() as whole
// text, so a moved, missing or extra member fails.
struct HealthCase {
  std::string health() const {
    const auto answer = testing::exchange(api.port(), testing::make_request("GET", "/health?x=1", api.port()));
    EXPECT_EQ(answer.status, 200u);
    return answer.body;
  }
  // The two flags passed in land between localHls and twitchDownload, and tools closes the object,
  // which keeps the keys alphabetical. The other pieces are spliced in as raw JSON, so a string
  // value must bring its own quotes.
  std::string expected(const std::string& capabilities, const std::string& native, const std::string& rest = {}) const {
    return R"({"capabilities":{"kickCutDownload":true,"kickDownload":true,"localHls":true,)" + capabilities +
           R"(,"twitchDownload":true,"youtubeAudio":true,)" + tools + R"(},"commandPolls":)" + polls +
           R"(,"handshake":)" + handshake + R"(,"instanceId":")" + api.state->instance_id + R"(","native":)" + native +
           R"(,"port":)" + std::to_string(api.port()) + R"(,"ready":true,"version":"0.1.21","webviewReadyAt":)" +
           ready_at + "}" + rest;
  }

  // Declaration order matters: api is built from settings and dir, and stops binds to api's
  // engine. Destruction runs backwards, so stops goes first, while api still exists.
  Settings settings = testing::engine_settings();
  TempDir dir;
  testing::TestApi api{settings, dir.path()};
  testing::StopsEngine stops{*api.engine};
  std::string tools = R"("ytdlpCutDownload":false)";
  std::string polls = "0";
  std::string handshake = "null";
  std::string ready_at = "null";
};

const std::string kDown = R"("localTranscription":false,"twitchCutDownloadReady":false)";
const std::string kUp = R"("localTranscription":true,"twitchCutDownloadReady":false)";

TEST(HealthRoute, NothingInstalledNothingRunning) {
  HealthCase test;
  const std::string first = test.health();
  EXPECT_EQ(first, test.expected(kDown, R"({"device":null,"endpoint":null,"phase":"unknown"})"));
  EXPECT_EQ(test.health(), first) << "a second report is the same; polls do not rise";
}

TEST(HealthRoute, EngineInstalledThenRunning) {
  HealthCase test;
  testing::place_fake_engine(test.settings, test.dir.path());
  // With the engine placed and this marker in its folder, device turns from null to "cuda", but
  // phase stays unknown and localTranscription stays false.
  testing::sparse_file(engine_folder(test.settings, test.dir.path()) / "cuda.marker", 4);
  EXPECT_EQ(test.health(), test.expected(kDown, R"({"device":"cuda","endpoint":null,"phase":"unknown"})"));

  // Asking for the engine's status is the only step between the two reports, and it is enough to
  // set phase to ready and fill in the endpoint.
  ASSERT_TRUE(native_transcription_status(test.settings, {test.dir.path(), {}}, *test.api.engine).available);
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(test.settings.native_engine_port);
  EXPECT_EQ(test.health(), test.expected(kUp, R"({"device":"cuda","endpoint":")" + endpoint + R"(","phase":"ready"})"));
}

TEST(HealthRoute, ListenerWithoutEngine) {
  HealthCase test;
  // Something listening on the engine's port is enough for "ready" and an endpoint. No engine
  // folder was filled, so device stays null.
  const testing::LoopbackListener listener(test.settings.native_engine_port);
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(test.settings.native_engine_port);
  EXPECT_EQ(test.health(), test.expected(kUp, R"({"device":null,"endpoint":")" + endpoint + R"(","phase":"ready"})"));
}

TEST(HealthRoute, ToolsPollsReadinessAndPairingWithoutItsToken) {
  HealthCase test;
  const fs::path tools = test.dir.path() / test.settings.media_tools_folder;
  fs::create_directories(tools);
  // Two files with just a shebang line are enough to turn ytdlpCutDownload true.
  std::ofstream(tools / "yt-dlp") << "#!/bin/sh\n";
  std::ofstream(tools / "ffmpeg") << "#!/bin/sh\n";
  ASSERT_TRUE(test.api.state->command_polls.with([](auto& polls) { polls = 7; }));
  test.api.mark_ready();
  ASSERT_TRUE(test.api.state->pairing.with([](auto& pairing) {
    // Of these three values the report shows the origin and the time; the token must not appear.
    pairing = HandshakeRecord{"secret-token", "https://orlenta.example", "1700000000"};
  }));
  test.tools = R"("ytdlpCutDownload":true)";
  test.polls = "7";
  test.handshake = R"({"received_at":"1700000000","siteOrigin":"https://orlenta.example"})";
  test.ready_at = R"("1")";
  const std::string body = test.health();
  EXPECT_EQ(body, test.expected(kDown, R"({"device":null,"endpoint":null,"phase":"unknown"})"));
  // Already implied by the exact comparison, but it keeps the token rule standing if the expected
  // text is ever edited.
  EXPECT_EQ(body.find("secret-token"), std::string::npos);
}

TEST(HealthRoute, DataFolderUnknown) {
  testing::TestApi api(testing::engine_settings());
  const auto answer = testing::exchange(api.port(), testing::make_request("GET", "/health", api.port()));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_NE(answer.body.find(R"("twitchCutDownloadReady":false)"), std::string::npos);
  EXPECT_NE(answer.body.find(R"("ytdlpCutDownload":false)"), std::string::npos);
}

}  // namespace
}  // namespace varnet
