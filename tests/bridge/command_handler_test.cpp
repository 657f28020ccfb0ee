#include "bridge/command_handler.hpp"

#include "bridge/store_room.hpp"

#include "platform/files.hpp"
#include "support/broken_lock.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace varnet {
namespace {

struct Bridge {
  Bridge() {
    context.state = state;
    context.open_url = [this](const std::string& url) -> Result<void> {
      opened.push_back(url);
      return {};
    };
  }
  std::optional<CommandReply> call(const std::string& name, const std::string& args = "{}") {
    return command_handler(name, args, context);
  }
  std::optional<Json> stored(const std::string& id) {
    std::optional<Json> found;
    EXPECT_TRUE(state->job_store.with([&](JobStore& store) {
      if (store.contains(id)) found = Json::parse(*store.at(id));
    }));
    return found;
  }

  std::shared_ptr<LocalState> state = LocalState::create();
  CommandContext context;
  std::vector<std::string> opened;
};

TEST(CommandHandler, DecodeTable) {
  const std::string update = "https://" + Settings{}.release_host + "/orlenta-varnet-setup-v0.1.22.exe";
  const struct {
    const char* name;
    std::string args;
    bool ok;
    std::string payload;
  } cases[] = {
      {"publish_job", R"({"jobId":"j","body":{"b":1,"a":2}})", true, "null"},
      {"publish_job", R"({"jobId":"j","body":null})", true, "null"},
      {"publish_job", R"({"jobId":"j"})", false, "command publish_job: missing argument body"},
      {"publish_job", R"({"body":1})", false, "command publish_job: missing argument jobId"},
      {"publish_job", R"({"jobId":7,"body":1})", false, "command publish_job: argument jobId must be a string"},
      {"publish_job", R"({"jobId":7})", false, "command publish_job: argument jobId must be a string"},
      {"take_commands", "{}", true, "[]"},
      {"webview_ready", R"({"ignored":true})", true, "null"},
      {"open_orlenta_site", "{}", true, "null"},
      {"open_varnet_update", compact_json(Json{{"url", update}, {"extra", 1}}), true, "null"},
      {"open_varnet_update", R"({"url":"https://evil.example/x.exe"})", false, "URL de atualização não autorizada."},
      {"open_varnet_update", "{}", false, "command open_varnet_update: missing argument url"},
  };
  for (const auto& c : cases) {
    Bridge bridge;
    const auto reply = bridge.call(c.name, c.args);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->ok(), c.ok) << c.name << " " << c.args;
    EXPECT_EQ(reply_payload(*reply), c.payload) << c.name << " " << c.args;
  }
}

TEST(CommandHandler, PublishStoresOnlyWhenDecoded) {
  Bridge bridge;
  bridge.call("publish_job", R"({"jobId":"j"})");
  EXPECT_FALSE(bridge.stored("j"));
  bridge.call("publish_job", R"({"jobId":"j","body":null})");
  EXPECT_EQ(bridge.stored("j"), Json(nullptr));
}

TEST(CommandHandler, TakeCommandsRepliesInFieldOrder) {
  Bridge bridge;
  ASSERT_TRUE(bridge.state->command_queue.with([](CommandQueue& queue) {
    queue.push_back({"fp", "s", std::nullopt, Json{{"platform", "kick"}, {"jobId", "j"}}});
  }));
  EXPECT_EQ(reply_payload(*bridge.call("take_commands")),
            R"([{"projectFingerprint":"fp","sessionId":"s","siteOrigin":null,"job":{"jobId":"j","platform":"kick"}}])");
}

TEST(CommandHandler, CurrentLinksAreTheLaunchLinksOfTheAgentsScheme) {
  const std::string pairing = "orlenta://connect?token=t&origin=https%3A%2F%2Forlenta.example";
  const struct {
    std::vector<std::string> arguments;
    std::string payload;
  } cases[] = {
      {{"/usr/bin/varnet"}, "null"},
      {{"/usr/bin/varnet", "--verbose", "https://orlenta.example/"}, "null"},
      {{"/usr/bin/varnet", pairing, "--x", "ORLENTA://connect?token=u"},
       R"([")" + pairing + R"(","ORLENTA://connect?token=u"])"},
      {{"orlenta://program-path-is-never-a-link"}, "null"},
      {{}, "null"},
  };
  for (const auto& c : cases) {
    Bridge bridge;
    bridge.context.launch_arguments = c.arguments;
    const auto reply = bridge.call("deep_link:get_current");
    ASSERT_TRUE(reply && reply->ok());
    EXPECT_EQ(**reply, c.payload);
  }
}

TEST(CommandHandler, NamesAreExact) {
  Bridge bridge;
  for (const char* name : {"take_commands ", "Take_commands", "TAKE_COMMANDS", "install_everything", ""}) {
    EXPECT_FALSE(bridge.call(name)) << name;
  }
  EXPECT_EQ(reply_payload(unknown_command("nope")), "unknown command: nope");
}

TEST(CommandHandler, StateAndLockFailures) {
  Bridge no_state;
  no_state.context.state.reset();
  EXPECT_EQ(reply_payload(*no_state.call("take_commands")), "command take_commands: the agent's state is not ready");

  Bridge broken;
  testing::break_lock(broken.state->command_queue);
  testing::break_lock(broken.state->job_store);
  testing::break_lock(broken.state->webview_ready_at);
  EXPECT_EQ(reply_payload(*broken.call("take_commands")), "Fila do Varnet indisponível.");
  EXPECT_EQ(reply_payload(*broken.call("publish_job", R"({"jobId":"j","body":1})")),
            "Estado de jobs do Varnet indisponível.");
  EXPECT_EQ(reply_payload(*broken.call("webview_ready")), "Estado do WebView indisponível.");
}

}  // namespace
}  // namespace varnet

namespace varnet {
namespace {

TEST(CommandHandler, EngineCommands) {
  const testing::TempDir dir;
  Settings settings;
  settings.native_retry_pause_ms = 0;
  settings.native_stop_pause_ms = 0;
  const CommandContext without_engine{settings, LocalState::create(), {}, {}, nullptr, {}, {}};
  const CommandContext with_engine{
      settings, LocalState::create(), {}, {dir.path(), {}}, std::make_shared<EngineState>(), {}, {}};
  const struct {
    const char* name;
    const CommandContext& context;
    bool ok;
    std::string payload;
  } cases[] = {
      {"native_transcription_status", without_engine, false,
       "command native_transcription_status: the agent's state is not ready"},
      {"install_native_transcription", without_engine, false,
       "command install_native_transcription: the agent's state is not ready"},
      {"native_transcription_status", with_engine, true,
       R"({"available":false,"device":null,"engine":"whisper.cpp","endpoint":null,"reason":"backend nativo whisper.cpp não instalado","code":"native-start-failed"})"},
      {"install_native_transcription", with_engine, false, "o pacote whisper.cpp não contém whisper-server"},
  };
  for (const auto& c : cases) {
    const auto reply = command_handler(c.name, "{}", c.context);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->ok(), c.ok) << c.name;
    EXPECT_EQ(reply_payload(*reply), c.payload) << c.name;
  }
}

}  // namespace
}  // namespace varnet

namespace varnet {
namespace {

// The free space of the disk moves while other programs write: the figures are compared within this much.
constexpr std::uint64_t kDiskDrift = std::uint64_t{256} << 20;

void write_file(const std::filesystem::path& path, std::size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// The engine counts only its data folder against the store's share: its cache and the temporary copies of
// written files lie beside it, and a join's copy costs the disk's free room instead.
TEST(CommandHandler, StoreRoomCountsTheWebViewsDataAndTheDiskAsItIs) {
  const testing::TempDir dir;
  write_file(dir.path() / "data" / "storage" / "origin" / "seg-1", 300'000);
  write_file(dir.path() / "data" / "storage" / "origin" / "seg-2", 5);
  write_file(dir.path() / "data" / "localstorage.db", 1000);
  write_file(dir.path() / "cache" / "cache.db", 70'000);
  write_file(dir.path() / "tmp" / "varnet-webview-x" / "FileSystemWritableStream-a", 90'000);
  std::filesystem::create_symlink("/usr/bin", dir.path() / "data" / "storage" / "elsewhere");
  const std::uint64_t data = 300'000 + 5 + 1000;

  const auto disk = platform::disk_figures(dir.path());
  ASSERT_TRUE(disk);
  const char* const before = std::getenv("TMPDIR");
  const std::string user_tmpdir = before ? before : "";
  // Where the web processes' copies lie: on the store's disk, and on another file system.
  const struct {
    std::filesystem::path copies;
    bool on_disk;
  } cases[] = {{dir.path() / "tmp", true}, {"/proc", false}};
  for (const auto& [copies, on_disk] : cases) {
    ::setenv("TMPDIR", copies.c_str(), 1);
    CommandContext context;
    context.web_view_folder = dir.path();
    const auto reply = command_handler("store_room", "{}", context);
    ASSERT_TRUE(reply && reply->ok()) << copies;
    const auto room = Json::parse(**reply);
    EXPECT_EQ(room.at("usage").get<std::uint64_t>(), data);
    EXPECT_EQ(room.at("quota").get<std::uint64_t>(),
              static_cast<std::uint64_t>(context.settings.web_store_disk_share * static_cast<double>(disk->total)));
    const std::uint64_t margin = disk_margin(context.settings, disk->total);
    const auto disk_room = room.at("diskRoom").get<std::uint64_t>();
    EXPECT_LE(disk_room + margin, disk->free_for_user + kDiskDrift);
    EXPECT_GE(disk_room + margin + kDiskDrift, disk->free_for_user);
    EXPECT_EQ(room.at("copiesOnDisk").get<bool>(), on_disk) << copies;
  }
  if (before) {
    ::setenv("TMPDIR", user_tmpdir.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }

  CommandContext nowhere;
  nowhere.web_view_folder = dir.path() / "missing";
  const auto refused = command_handler("store_room", "{}", nowhere);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok());
  EXPECT_TRUE(reply_payload(*refused).starts_with("command store_room: ")) << reply_payload(*refused);
}

}  // namespace
}  // namespace varnet
