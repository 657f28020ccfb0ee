// Starting, reusing and refusing a speech server, and the status the window reads.

#include "native_engine/engine_server.hpp"
#include "native_engine/engine_status.hpp"

#include "engine_fixture.hpp"
#include "platform/loopback.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace varnet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

struct EngineCase {
  EngineCase() {
    testing::place_fake_engine(settings, dir.path(),
                               {"--fake-record-argv=" + argv_file.string(), "--fake-pid-file=" + pid_file.string()});
  }
  std::string pid() const { return testing::recorded_json(pid_file).dump(); }

  Settings settings = testing::engine_settings();
  TempDir dir;
  fs::path argv_file = dir.path() / "argv.json";
  fs::path pid_file = dir.path() / "pid";
  EngineRoots roots{dir.path(), {}};
  EngineState engine;
  testing::StopsEngine stops{engine};
};

TEST(EnsureEngineServer, StartsTheServerWithItsCommandLineThenReusesIt) {
  EngineCase test;
  const auto layout = locate_native_engine(test.settings, test.roots);
  ASSERT_TRUE(layout);
  ASSERT_TRUE(ensure_engine_server(test.settings, test.engine, *layout));
  EXPECT_TRUE(probe_engine_port(test.settings));
  const std::string port = std::to_string(test.settings.native_engine_port);
  EXPECT_EQ(testing::recorded_json(test.argv_file),
            Json({"-m", layout->model.string(), "--host", "127.0.0.1", "--port", port, "-l", "auto", "-fa", "-mc", "-1",
                  "-ml", "256", "-sow", "-lpt", "-3.0"}));
  const std::string first = test.pid();

  ASSERT_TRUE(ensure_engine_server(test.settings, test.engine, *layout));
  EXPECT_EQ(test.pid(), first) << "a listening server is reused";

  std::optional<int> stored;
  ASSERT_TRUE(test.engine.engine_process.with([&](auto& child) { stored = child->pid(); }));
  EXPECT_EQ(::getsid(*stored), *stored) << "a session of its own, so it outlives the agent";
}

TEST(EnsureEngineServer, ServerThatExitsAtOnceIsWaitedForThenStartedAgain) {
  EngineCase test;
  test.settings.native_start_rounds = 5;
  testing::place_fake_server(engine_folder(test.settings, test.dir.path()) / "whisper-server",
                             {"--fake-mode=exit", "--fake-pid-file=" + test.pid_file.string()});
  const auto layout = locate_native_engine(test.settings, test.roots);
  ASSERT_TRUE(layout);
  const testing::LogCapture log;
  const auto first = ensure_engine_server(test.settings, test.engine, *layout);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.failure().text, "whisper.cpp não abriu o servidor local dentro do tempo limite");
  // A child may write its pid after the start has given up on it: on a loaded machine, seconds later.
  const auto pid_other_than = [&](const std::string& known) {
    testing::eventually([&] { return test.pid() != known; });
    return test.pid();
  };
  const std::string first_pid = pid_other_than("null");  // none written yet
  ASSERT_NE(first_pid, "null");
  // It exits at once, yet a loaded machine may end it seconds after it wrote its pid; only one that ended is replaced.
  bool ended = false;
  ASSERT_TRUE(test.engine.engine_process.with(
      [&](std::optional<platform::ReleasedChild>& child) { ended = child && child->wait_ended(10s); }));
  ASSERT_TRUE(ended);

  const auto again = ensure_engine_server(test.settings, test.engine, *layout);
  ASSERT_FALSE(again);
  EXPECT_NE(pid_other_than(first_pid), first_pid) << "the exited child was replaced";
  const std::string port = std::to_string(test.settings.native_engine_port);
  EXPECT_TRUE(testing::logged(
      log, "info", "[native] iniciando whisper.cpp em " + layout->server.string() + " (porta " + port + ")"));
  EXPECT_TRUE(testing::logged(log, "warning", "[native] whisper.cpp não abriu a porta " + port + " em 10s"));
}

TEST(EnsureEngineServer, ProgramThatCannotStart) {
  EngineCase test;
  const NativeEngineLayout layout{test.dir.path() / "missing-server", test.dir.path() / "model", "cpu"};
  const auto ensured = ensure_engine_server(test.settings, test.engine, layout);
  ASSERT_FALSE(ensured);
  EXPECT_TRUE(ensured.failure().text.starts_with("não foi possível iniciar whisper.cpp: ")) << ensured.failure().text;
}

TEST(EnsureEngineServer, BrokenSlot) {
  EngineCase test;
  try {
    static_cast<void>(test.engine.engine_process.with([](auto&) { throw std::runtime_error("holder failed"); }));
  } catch (const std::runtime_error&) {
  }
  const auto layout = locate_native_engine(test.settings, test.roots);
  const auto ensured = ensure_engine_server(test.settings, test.engine, *layout);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.failure().text, "estado do servidor nativo indisponível");
}

// A listener of user nobody on the engine's port, once it listens.
platform::Process listen_as_nobody(const Settings& settings) {
  platform::ProcessSpec spec;
  spec.program = "/usr/bin/setpriv";
  spec.arguments = {"--reuid=65534",
                    "--regid=65534",
                    "--clear-groups",
                    "/usr/bin/python3",
                    "-c",
                    "import socket, time\ns = socket.socket()\ns.bind(('127.0.0.1', " +
                        std::to_string(settings.native_engine_port) + "))\ns.listen()\ntime.sleep(60)"};
  auto listener = platform::Process::start(spec);
  EXPECT_TRUE(listener);
  for (int round = 0; round < 100 && !probe_engine_port(settings); ++round) std::this_thread::sleep_for(50ms);
  return std::move(*listener);
}

std::string refused_text(const Settings& settings) {
  return "a porta " + std::to_string(settings.native_engine_port) +
         " está em uso por um programa de outro usuário; o áudio não é enviado a ele";
}

// A listener of another user on the engine's port never gets audio.
TEST(EnsureEngineServer, ListenerOfAnotherUserIsRefused) {
  if (platform::current_user_id() != 0) GTEST_SKIP() << "needs root to listen as another user";
  EngineCase test;
  const auto listener = listen_as_nobody(test.settings);

  const auto status = native_transcription_status(test.settings, test.roots, test.engine);
  EXPECT_FALSE(status.available);
  EXPECT_EQ(status.reason, refused_text(test.settings));
  EXPECT_FALSE(fs::exists(test.argv_file)) << "no server was started";
}

// The port opens while the started server is awaited, but to another user's program.
TEST(EnsureEngineServer, ListenerOfAnotherUserIsNeverLoggedAsReady) {
  if (platform::current_user_id() != 0) GTEST_SKIP() << "needs root to listen as another user";
  EngineCase test;
  testing::place_fake_server(engine_folder(test.settings, test.dir.path()) / "whisper-server",
                             {"--fake-mode=exit", "--fake-pid-file=" + test.pid_file.string()});
  const auto layout = locate_native_engine(test.settings, test.roots);
  ASSERT_TRUE(layout);
  const testing::LogCapture log;
  auto ensured =
      std::async(std::launch::async, [&] { return ensure_engine_server(test.settings, test.engine, *layout); });
  for (int round = 0; round < 100 && !fs::exists(test.pid_file); ++round) std::this_thread::sleep_for(50ms);
  const auto listener = listen_as_nobody(test.settings);

  const auto result = ensured.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.failure().text, refused_text(test.settings));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("pronto"), std::string::npos) << line;
}

TEST(NativeTranscriptionStatus, MembersInTheirOrder) {
  EngineCase test;
  const testing::LogCapture log;
  const auto status = native_transcription_status(test.settings, test.roots, test.engine);
  EXPECT_EQ(compact_json(status_json(status)),
            R"({"available":true,"device":"cpu","engine":"whisper.cpp","endpoint":"http://127.0.0.1:)" +
                std::to_string(test.settings.native_engine_port) + R"(","reason":null,"code":null})");
  EXPECT_TRUE(testing::logged(log, "info", "[native] status ok (device cpu)"));

  const EngineRoots nowhere{test.dir.path() / "none", {}};
  EXPECT_EQ(
      compact_json(status_json(native_transcription_status(test.settings, nowhere, test.engine))),
      R"({"available":false,"device":null,"engine":"whisper.cpp","endpoint":null,"reason":"backend nativo whisper.cpp não instalado","code":"native-start-failed"})");
  EXPECT_TRUE(
      testing::logged(log, "warning", "[native] status indisponível: backend nativo whisper.cpp não instalado"));
}

TEST(NativeTranscriptionStatus, AnyListenerOfThisUserIsReusedWithTheLocatedDevice) {
  EngineCase test;
  testing::sparse_file(engine_folder(test.settings, test.dir.path()) / "cuda.marker", 4);
  NativeEngineStatus status;
  {
    const testing::LoopbackListener listener(test.settings.native_engine_port);
    status = native_transcription_status(test.settings, test.roots, test.engine);
  }
  EXPECT_TRUE(status.available);
  EXPECT_EQ(status.device, "cuda");
  EXPECT_FALSE(fs::exists(test.argv_file)) << "no server was started";
}

}  // namespace
}  // namespace varnet
