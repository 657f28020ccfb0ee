/*
 * Runs shell scripts as fake tools through run_twitch_tool and checks what comes back: standard
 * output on success, or a Failure whose status tells how the run ended. The script and its
 * recorded arguments live outside the work folder, so they do not add to its size. Runs within one
 * test share the settings, the work folder and the log capture, so leftovers must be cleared
 * between them. Time bounds far below the scripts' sleeps show that a run was stopped, not waited
 * for.
 */
#include "twitch/tool_run.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "twitch/fake_tools.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace varnet {
namespace {

using namespace std::chrono_literals;

// In order: 10 seconds of run time, 1000 bytes of standard output and 1 MiB for the work folder.
const ToolLimits kLimits{10, 1000, 1 << 20};

// A work folder, and the fake tools beside it.
struct ToolRunTest : ::testing::Test {
  void SetUp() override {
    auto made = create_twitch_work_dir(settings);
    ASSERT_TRUE(made);
    work_dir.emplace(std::move(made).value());
  }

  // The second argument has a space in it, so a command line split by a shell would be recorded as
  // three arguments instead of two.
  ToolCommand tool(const std::string& body) {
    return {testing::write_fake_tool(tools.path() / "tool", tools.path() / "argv", body), {"--flag", "two words"}};
  }

  Result<std::string> run(const std::string& body, const ToolLimits& limits = kLimits) {
    return run_twitch_tool(settings, tool(body), *work_dir, limits);
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> found;
    for (const auto& line : log.lines()) {
      // The prefix is 26 characters long, so substr(26) keeps just the message; the two must
      // change together.
      if (line.starts_with("warning [app_lib::twitch] ")) found.push_back(line.substr(26));
    }
    return found;
  }

  Settings settings;
  testing::TempDir tools;
  std::optional<TwitchWorkDir> work_dir;
  testing::LogCapture log;
};

bool process_alive(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program name stands in parentheses and may itself hold spaces or a ')', so the search goes
  // from the end. From "7 (sleep) S 1" this takes "S"; Z is a zombie, which has already ended.
  const auto state = line.substr(line.rfind(')') + 2, 1);
  return state != "Z" && state != "X";
}

TEST_F(ToolRunTest, GivesStandardOutputAndKeepsBothLogsPrivate) {
  const auto output = run("pwd; echo to-stderr >&2");
  ASSERT_TRUE(output) << output.failure().text;
  EXPECT_EQ(*output, work_dir->path().string() + "\n");
  EXPECT_EQ(testing::recorded_argv(tools.path() / "argv"), (std::vector<std::string>{"--flag", "two words"}));
  for (const char* log_name : {"stdout.log", "stderr.log"}) {
    struct stat status {};
    ASSERT_EQ(::stat((work_dir->path() / log_name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << log_name;
  }
  EXPECT_EQ(testing::file_text(work_dir->path() / "stderr.log"), "to-stderr\n");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ToolRunTest, ACancelledOperationStartsNothing) {
  work_dir->cancel_flag()->store(true);
  EXPECT_EQ(run("exit 0").failure(), (Failure{"Operação Twitch cancelada.", 499}));
  // The fake tool writes argv when it starts, so no file means no start. The missing stdout.log
  // shows that the flag is read before the logs are made.
  EXPECT_FALSE(std::filesystem::exists(tools.path() / "argv"));
  EXPECT_FALSE(std::filesystem::exists(work_dir->path() / "stdout.log"));
}

TEST_F(ToolRunTest, AProgramThatCannotStartIsNamed) {
  const ToolCommand missing{tools.path() / "yt-dlp", {}};
  EXPECT_EQ(run_twitch_tool(settings, missing, *work_dir, kLimits).failure(),
            (Failure{"Não foi possível iniciar a ferramenta local Twitch.", 500}));
}

TEST_F(ToolRunTest, AFailedExitLogsARedactedDiagnosticOfBothLogs) {
  const auto output = run("echo 'ERROR: https://usher.ttvnw.net/x gone' >&2; echo 'Cookie: a=b'; exit 3");
  EXPECT_EQ(
      output.failure(),
      (Failure{"VOD Twitch indisponível ou falha na ferramenta local; verifique se o VOD é público e gravado.", 502}));
  // Standard error is reported first. The address is replaced inside its line, while the cookie's
  // name and its value both go.
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Twitch local process failed (502): ERROR: [redacted] gone",
                                                  "Twitch local tool diagnostic: [redacted] [redacted]"}));
}

TEST_F(ToolRunTest, FormatNotAvailableIsNamedOnlyForAFailedExit) {
  const std::string said = "echo 'ERROR: [twitch:vod] 1: Requested format is not available' >&2; ";
  EXPECT_EQ(run(said + "exit 1").failure(),
            (Failure{"A Twitch não disponibilizou a faixa de mídia solicitada. Verifique se o VOD é público e tente "
                     "novamente.",
                     422}));
  // The same words on standard error do not hide the real cause: a timeout stays 504 and a
  // cancellation 499.
  EXPECT_EQ(run(said + "sleep 5", ToolLimits{1, 1000, 1 << 20}).failure().status, 504);

  // Cancels from a second thread while the run blocks this one. The jthread joins when the test
  // body ends, before the fixture it uses is torn down.
  std::jthread canceller([this] {
    std::this_thread::sleep_for(300ms);
    work_dir->cancel_flag()->store(true);
  });
  EXPECT_EQ(run(said + "sleep 5").failure().status, 499);
}

TEST_F(ToolRunTest, AToolWhoseExitCannotBeCheckedFailsAtOnce) {
  // With SIGCHLD ignored the system reaps the tool itself, so its exit can no longer be checked.
  struct sigaction ignore {};
  // Put back right after the run, before the checks, because a signal's handling is shared by the
  // whole process and later runs must be able to wait for their tools.
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &previous);
  const auto begun = std::chrono::steady_clock::now();
  const auto output = run("exit 0");
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
  EXPECT_EQ(output.failure(), (Failure{"Falha ao aguardar a ferramenta local Twitch.", 500}));
}

TEST_F(ToolRunTest, AToolPastItsTimeLimitIsStoppedAtIt) {
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(run("sleep 30", ToolLimits{1, 1000, 1 << 20}).failure(),
            (Failure{"A operação Twitch excedeu o tempo limite.", 504}));
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(warnings().size(), 2u);
}

TEST_F(ToolRunTest, NothingTheToolStartedOutlivesTheRun) {
  struct Case {
    const char* name;
    std::string body;
    int status;  // 0 for success
  };
  const Case cases[] = {
      {"a grandchild left running", "sleep 60 & echo $! > '" + (tools.path() / "pids").string() + "'", 0},
      {"nine processes",
       "for i in 1 2 3 4 5 6 7 8 9 10; do sleep 60 & echo $! >> '" + (tools.path() / "pids").string() +
           "'; done; sleep 60",
       502},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(tools.path() / "pids");
    const auto begun = std::chrono::steady_clock::now();
    const auto output = run(c.body);
    EXPECT_EQ(output ? 0 : output.failure().status, c.status) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s) << c.name;
    std::ifstream pids(tools.path() / "pids");
    int seen = 0;
    for (std::string pid; std::getline(pids, pid); ++seen) EXPECT_FALSE(process_alive(pid)) << c.name << " " << pid;
    // Without a recorded process the loop above would pass having checked nothing.
    EXPECT_GT(seen, 0) << c.name;
  }
}

TEST_F(ToolRunTest, OutputPastItsCapsStopsTheRun) {
  const Failure over{"Saída Twitch excedeu o limite.", 413};
  struct Case {
    const char* name;
    std::string body;
    ToolLimits limits;
    std::optional<Failure> failure;
  };
  // Cases that end in a sleep must be stopped while the tool runs. The last one has no sleep, so
  // its link must be caught even when the tool has already exited. 262145 is one byte more than
  // 256 KiB.
  const Case cases[] = {
      {"stdout at its cap", "head -c 1000 /dev/zero", kLimits, std::nullopt},
      {"stdout one byte over", "head -c 1001 /dev/zero; sleep 30", kLimits, over},
      {"stderr one byte over", "head -c 262145 /dev/zero >&2; sleep 30", kLimits, over},
      {"work folder over", "head -c 5000 /dev/zero > cache.bin; sleep 30", ToolLimits{10, 1000, 4096}, over},
      {"a link in the work folder", "ln -s /etc/passwd link; sleep 30", kLimits, over},
      {"a link left at the exit", "ln -s /etc/passwd link", kLimits, over},
  };
  for (const auto& c : cases) {
    // The cases share one work folder, and a leftover would make the next one fail. For a link,
    // remove() takes away the link and not its target.
    std::filesystem::remove(work_dir->path() / "cache.bin");
    std::filesystem::remove(work_dir->path() / "link");
    const auto begun = std::chrono::steady_clock::now();
    const auto output = run(c.body, c.limits);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s) << c.name;
    if (!c.failure) {
      ASSERT_TRUE(output) << c.name << ": " << output.failure().text;
      EXPECT_EQ(output->size(), 1000u);
    } else {
      ASSERT_FALSE(output) << c.name;
      EXPECT_EQ(output.failure(), *c.failure) << c.name;
    }
  }
}

TEST_F(ToolRunTest, MemoryPastTheLimitsEndsTheRun) {
  // Filling the bytes makes the memory resident. One process holds 48 MiB, under the 64 MiB set
  // below, but two together hold 96 MiB.
  const std::string hold = "python3 -c 'import time; b = b\"x\" * (48 << 20); time.sleep(30)'";
  settings.twitch_job_memory_bytes = 64ull << 20;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(run(hold + " & " + hold).failure().status, 502);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);

  // Only resident memory counts: a runtime that reserves much address space up front still runs. The limit is
  // scaled down from the product's 768 MiB, and the time limit raised, for a loaded machine to fault the pages in.
  settings = Settings{};
  // The fresh settings put the job limit back, so here 128 MiB in one process meets the 96 MiB
  // process limit.
  settings.twitch_process_memory_bytes = 96ull << 20;
  const ToolLimits loaded_machine{25, 1000, 1 << 20};
  EXPECT_EQ(run("python3 -c 'import time; b = b\"x\" * (128 << 20); time.sleep(30)'", loaded_machine).failure().status,
            502);
  // Maps 8 GiB without access, which takes up addresses but no memory, and fills just 10 MiB.
  const auto reserved = run(
      "python3 -c 'import mmap; m = mmap.mmap(-1, 8 << 30, flags=mmap.MAP_PRIVATE, prot=0); b = b\"x\" * (10 << 20)'");
  EXPECT_TRUE(reserved) << reserved.failure().text;
}

}  // namespace
}  // namespace varnet
