// The built whisper-server as the engine on the product's port, with a tiny
// model made at test time: started by the agent's own code with its command
// line, and one real inference through the editor route.

#include "native_engine/engine_server.hpp"

#include "engine_fixture.hpp"
#include "platform/files.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/test_api.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> command_line_of(int pid) {
  const auto text = platform::read_file_head("/proc/" + std::to_string(pid) + "/cmdline", 1 << 16);
  std::vector<std::string> arguments;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\0', at);
    arguments.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return arguments;
}

TEST(RealEngine, StartedByTheAgentAndTranscribingThroughTheEditorRoute) {
  const Settings product;
  ASSERT_FALSE(probe_engine_port(product)) << "port 17843 is taken; stop the program listening there";
  const testing::TempDir dir;
  const fs::path folder = engine_folder(product, dir.path());
  fs::create_directories(folder);
  testing::run_to_end("/usr/bin/python3", {VARNET_TESTS_DIR "/support/make_tiny_whisper_ggml.py",
                                           (folder / product.native_model_file).string()});
  fs::copy_file(VARNET_WHISPER_SERVER, folder / "whisper-server");
  const fs::path clip = dir.path() / "clip.wav";
  testing::run_to_end(VARNET_FFMPEG, {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=16000:duration=2", "-ac", "1", "-ar", "16000",
                                      "-c:a", "pcm_s16le", clip.string()});

  Settings settings;
  settings.native_model_min_bytes = 1;  // the tiny model
  testing::TestApi api(settings, dir.path());
  const testing::StopsEngine stops(*api.engine);
  const std::string wav = **platform::read_whole_file(clip);
  const auto answer =
      testing::exchange(api.port(), testing::make_request("POST", "/v1/editor-transcription?language=por", api.port(),
                                                          {"Origin: https://orlenta.example"}, wav));
  ASSERT_EQ(answer.status, 200u) << answer.body;

  int pid = 0;
  ASSERT_TRUE(api.engine->engine_process.with([&](auto& child) { pid = child->pid(); }));
  std::vector<std::string> expected{(folder / "whisper-server").string()};
  const auto arguments =
      engine_arguments(settings, {folder / "whisper-server", folder / product.native_model_file, "cpu"});
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(command_line_of(pid), expected);
  EXPECT_EQ(arguments[5], "17843");

  const auto reply = parse_json(answer.body);
  ASSERT_TRUE(reply && reply->is_object()) << answer.body;
  EXPECT_EQ((*reply)["language"], "portuguese");
  ASSERT_TRUE((*reply)["segments"].is_array());
  for (const auto& segment : (*reply)["segments"]) {
    EXPECT_TRUE(segment["start"].is_number() && segment["end"].is_number() && segment["text"].is_string());
  }
  EXPECT_TRUE((*reply)["text"].is_string());
}

}  // namespace
}  // namespace varnet
