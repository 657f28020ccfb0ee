#include "platform/process.hpp"
#include "platform/script_runner.hpp"

#include "child_checks.hpp"
#include "support/temp_dir.hpp"

using varnet::testing::TempDir;

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace varnet::platform {
namespace {

using namespace std::chrono_literals;
using namespace testing;

Process start(const ProcessSpec& spec) {
  auto started = Process::start(spec);
  if (!started) {
    ADD_FAILURE() << "start failed: " << started.failure().text;
    return Process::start(sh("exit 99")).value();
  }
  return std::move(started).value();
}

// A script run's outcome as the failure text, absent on success.
std::optional<std::string> script_outcome(const ScriptRun& run) {
  const auto ran = run_script(run);
  if (ran) return std::nullopt;
  return ran.failure().text;
}

std::filesystem::path python3() {
  const auto path = python3_path();
  EXPECT_TRUE(path.has_value());
  return path.value_or("/usr/bin/python3");
}

TEST(Process, TreeUsageSeesEveryDescendantAndKillTreeEndsThemAll) {
  const TempDir dir;
  ProcessSpec spec;
  spec.program = python3();
  // The second child leaves for a session of its own, out of the group.
  spec.arguments = {"-I", "-c", R"(
import os, time
for name in ("a", "b"):
    if os.fork() == 0:
        if name == "b":
            os.setsid()
        held = b"x" * ((32 if name == "b" else 8) << 20)
        open(os.environ["OUT"] + name, "w").write(str(os.getpid()))
        time.sleep(60)
        os._exit(0)
open(os.environ["OUT"] + "main", "w").write(str(os.getpid()))
time.sleep(60)
)"};
  spec.environment = {{"OUT", (dir.path() / "pid-").string()}};
  const auto process = start(spec);

  std::vector<int> pids;
  for (const char* name : {"main", "a", "b"}) pids.push_back(pid_in(dir.path() / (std::string("pid-") + name)));
  const auto usage = process.tree_usage();
  EXPECT_EQ(usage.processes, 3u);
  EXPECT_GE(usage.largest_resident_bytes, 32u << 20);
  EXPECT_LT(usage.largest_resident_bytes, 64u << 20);
  EXPECT_GE(usage.resident_bytes, usage.largest_resident_bytes + (8u << 20));
  EXPECT_FALSE(process.check_exit().value());

  process.kill_tree();
  EXPECT_TRUE(process.wait_tree_gone(2s));
  EXPECT_EQ(process.tree_usage().processes, 0u);
  for (const int pid : pids) EXPECT_TRUE(left_proc(pid)) << pid;
  const auto status = process.check_exit().value();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(Process, ChildInheritsOnlyTheStandardStreams) {
  // Neither the socket nor the pipe is CLOEXEC, like a listener opened by a library.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);

  ProcessSpec spec;
  spec.program = "/bin/ls";
  spec.arguments = {"-l", "/proc/self/fd"};
  spec.stdout_target = ToPipe{};
  auto process = start(spec);
  const auto listing = process.read_all_stdout();
  EXPECT_TRUE(process.wait().success());
  for (const int fd : {listener, ends[0], ends[1]}) ::close(fd);

  std::map<int, std::string> open;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto number_start = line.rfind(' ', arrow - 1) + 1;
    open[std::stoi(line.substr(number_start, arrow - number_start))] = line.substr(arrow + 4);
  }
  ASSERT_EQ(open.size(), 4u) << listing;
  EXPECT_EQ(open[0], "/dev/null");
  EXPECT_EQ(open[1].rfind("pipe:", 0), 0u);
  EXPECT_EQ(open[2], "/dev/null");
  EXPECT_EQ(open[3].rfind("/proc/", 0), 0u) << "the listing's own directory";
}

TEST(Process, ChildStartsWithDefaultSignalsWhateverTheAgentIgnores) {
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  ProcessSpec spec;
  spec.program = "/bin/cat";
  spec.arguments = {"/proc/self/status"};
  spec.stdout_target = ToPipe{};
  auto process = start(spec);
  const auto status_text = process.read_all_stdout();
  ::signal(SIGPIPE, previous);
  EXPECT_NE(status_text.find("SigIgn:\t0000000000000000\n"), std::string::npos) << status_text;
  EXPECT_NE(status_text.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status_text;
}

TEST(Process, OutputGoesToPipesOrPrivateFiles) {
  auto spec = sh("echo out; echo err >&2; echo more");
  spec.stdout_target = ToPipe{};
  spec.stderr_target = ToPipe{};
  auto piped = start(spec);
  EXPECT_EQ(piped.read_all_stdout(), "out\nmore\n");
  EXPECT_EQ(piped.read_all_stderr(), "err\n");

  const TempDir dir;
  const auto log = dir.path() / "log";
  write_file(log, "an older and much longer run\n");
  spec.stdout_target = ToFile{log};
  spec.stderr_target = ToFile{log};
  EXPECT_TRUE(start(spec).wait().success());
  EXPECT_EQ(read_file(log), "out\nerr\nmore\n");
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Process, TryExitLeavesTheChildUnreapedUntilDestroyed) {
  struct Case {
    std::string script;
    ExitStatus expected;
    std::string described;
  };
  const std::vector<Case> cases = {
      {"exit 5", {5, std::nullopt}, "exit code: 5"},
      {"kill -9 $$", {std::nullopt, 9}, "signal: 9"},
  };
  for (const auto& c : cases) {
    const auto proc_entry = [&] {
      const auto process = start(sh(c.script));
      const auto status = process.wait();
      EXPECT_EQ(status.code, c.expected.code) << c.script;
      EXPECT_EQ(status.signal, c.expected.signal) << c.script;
      EXPECT_EQ(exit_status_text(status), c.described);
      for (int i = 0; i < 2; ++i) {
        const auto again = process.check_exit().value();
        EXPECT_EQ(again ? exit_status_text(*again) : "running", c.described);
      }
      const auto entry = "/proc/" + std::to_string(process.pid());
      EXPECT_TRUE(std::filesystem::exists(entry)) << c.script;
      return entry;
    }();
    EXPECT_FALSE(std::filesystem::exists(proc_entry)) << c.script;
  }
}

TEST(Process, StartFailureIsNotAnExitCode) {
  const TempDir dir;
  write_file(dir.path() / "plain.txt", "#!/bin/sh\nexit 0\n");
  write_file(dir.path() / "garbage", "neither ELF nor a script");
  std::filesystem::permissions(dir.path() / "garbage", std::filesystem::perms::owner_all);

  struct Case {
    std::filesystem::path program;
    std::optional<std::filesystem::path> working_directory;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/program", std::nullopt, "No such file or directory"},
      {dir.path() / "plain.txt", std::nullopt, "Permission denied"},
      {dir.path() / "garbage", std::nullopt, "Exec format error"},
      {"/bin/true", dir.path() / "missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = c.program;
    spec.working_directory = c.working_directory;
    const auto started = Process::start(spec);
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.failure().text, c.error) << c.program;
  }

  // The code a shell uses for "command not found" is still the program's exit.
  const auto status = start(sh("exit 127")).wait();
  EXPECT_EQ(status.code, 127);
}

TEST(Process, ChildOutlivesTheThreadThatStartedIt) {
  std::optional<Process> process;
  std::thread([&] { process.emplace(start(sh("sleep 30"))); }).join();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(process->check_exit().value());
}

TEST(Process, DestroyingARunningChildEndsItsGroup) {
  const TempDir dir;
  auto spec = sh(R"(sleep 30 & echo $! > "$PIDS"; wait)");
  spec.environment = {{"PIDS", (dir.path() / "pids").string()}};
  int child = 0;
  {
    const auto process = start(spec);
    child = process.pid();
    ASSERT_FALSE(wait_for_content(dir.path() / "pids").empty());
  }
  EXPECT_TRUE(has_ended(child));
  EXPECT_TRUE(has_ended(std::stoi(read_file(dir.path() / "pids"))));
}

// Children ending while others start leave no signal pending: a thread
// waiting on a socket with a time limit, which any signal the process takes
// ends with EINTR, waits on undisturbed.
TEST(Process, ChildrenEndingWhileOthersStartInterruptNoWaitingThread) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const UniqueFd waiting(ends[0]);
  const UniqueFd waker(ends[1]);
  const timeval limit{60, 0};
  ::setsockopt(waiting.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::atomic<int> interrupted{0};
  std::thread waiter([&] {
    char byte = 0;
    while (::recv(waiting.get(), &byte, 1, 0) < 0 && errno == EINTR) ++interrupted;
  });
  ProcessSpec quick;
  quick.program = "/bin/true";
  quick.may_outlive_agent = true;  // no holder: the forks follow one another closely
  std::vector<std::thread> starters;
  for (int s = 0; s < 4; ++s) {
    starters.emplace_back([&] {
      std::vector<Process> ended;  // reaped only at the end, so none waits for the one before
      for (int i = 0; i < 100; ++i) ended.push_back(start(quick));
    });
  }
  for (auto& starter : starters) starter.join();
  ::send(waker.get(), "x", 1, MSG_NOSIGNAL);
  waiter.join();
  EXPECT_EQ(interrupted, 0);
}

// /bin/sh keeps one of two same-named variables, so the child is env itself.
TEST(Process, AnOverriddenVariableIsInTheChildsEnvironmentOnce) {
  ::setenv("VARNET_TEST_COLOUR", "inherited", 1);
  ProcessSpec spec;
  spec.program = "/usr/bin/env";
  spec.stdout_target = ToPipe{};
  spec.environment = {{"VARNET_TEST_COLOUR", "first"}, {"VARNET_TEST_COLOUR", "override"}};
  auto process = start(spec);
  ::unsetenv("VARNET_TEST_COLOUR");
  std::vector<std::string> entries;
  std::istringstream lines(process.read_all_stdout());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("VARNET_TEST_COLOUR=")) entries.push_back(line);
  }
  EXPECT_EQ(entries, std::vector<std::string>{"VARNET_TEST_COLOUR=override"});
}

TEST(Process, ExecutableNamesAndMagic) {
  EXPECT_EQ(executable_name("yt-dlp"), "yt-dlp");

  const TempDir dir;
  const std::vector<std::pair<std::string, bool>> heads = {
      {"\177ELF\2\1\1", true}, {"#!/bin/sh\n", true}, {"#!", true}, {"MZ\x90", false}, {"\177EL", false}, {"", false},
  };
  for (std::size_t i = 0; i < heads.size(); ++i) {
    const auto file = dir.path() / std::to_string(i);
    write_file(file, heads[i].first);
    EXPECT_EQ(has_executable_magic(file), heads[i].second) << i;
  }
  EXPECT_FALSE(has_executable_magic(dir.path() / "missing"));
  EXPECT_TRUE(has_executable_magic("/bin/sh"));
}

TEST(ScriptRunner, Outcomes) {
  struct Case {
    std::string name;
    std::filesystem::path interpreter;
    std::string script;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"success", "/bin/sh", "echo ignored >&2; exit 0", std::nullopt},
      {"stderr trimmed", "/bin/sh", R"(printf '\n  boom \n\n' >&2; exit 1)", "boom"},
      {"silent exit", "/bin/sh", "exit 3", "PowerShell terminou com exit code: 3"},
      {"blank stderr", "/bin/sh", R"(printf ' \n' >&2; exit 4)", "PowerShell terminou com exit code: 4"},
      {"signal", "/bin/sh", "kill -9 $$", "PowerShell terminou com signal: 9"},
      {"bad bytes", "/bin/sh", R"(printf 'caf\351 \355\240\200 \342\202' >&2; exit 1)",
       "caf\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD"},
      {"utf-8 kept", "/bin/sh", R"(printf 'n\303\243o \360\237\216\265' >&2; exit 1)", "não 🎵"},
      {"python", python3(), "import sys; sys.exit('falhou')", "falhou"},
      {"missing interpreter", "/nonexistent/sh", "exit 0", "PowerShell indisponível: No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(script_outcome({c.interpreter, {}, c.script, {}, 10s}), c.expected) << c.name;
  }
}

TEST(ScriptRunner, TimeLimitKillsTheWholeGroup) {
  const TempDir dir;
  const auto pids = dir.path() / "pids";
  const auto began = std::chrono::steady_clock::now();
  // The limit leaves a loaded machine time to start the shell and its grandchild.
  const auto outcome =
      script_outcome({"/bin/sh", {}, R"(sleep 30 & echo $! > "$PIDS"; sleep 30)", {{"PIDS", pids.string()}}, 2500ms});
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_EQ(outcome, "O script excedeu o limite de tempo (2 segundos).");
  const auto grandchild = read_file(pids);
  ASSERT_FALSE(grandchild.empty());
  EXPECT_TRUE(has_ended(std::stoi(grandchild)));
}

TEST(ScriptRunner, EnvironmentReachesTheScriptUnchanged) {
  const TempDir dir;
  const auto out = (dir.path() / "out").string();
  const std::string value = "two  blanks 'single' \"double\" $HOME ${PATH} `id` $(id) \\ ; * ?\nnão";
  struct Case {
    std::filesystem::path interpreter;
    std::vector<std::string> options;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"/bin/sh", {}, R"(printf '%s' "$VALUE" > "$OUT")"},
      {python3(), {"-I"}, "import os; open(os.environ['OUT'], 'wb').write(os.environb[b'VALUE'])"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(out);
    EXPECT_EQ(script_outcome({c.interpreter, c.options, c.script, {{"VALUE", value}, {"OUT", out}}, 10s}), std::nullopt)
        << c.interpreter;
    EXPECT_EQ(read_file(out), value) << c.interpreter;
  }
}

TEST(ScriptRunner, EnvironmentReplacesInheritedVariables) {
  ::setenv("VARNET_TEST_COLOUR", "inherited", 1);
  ::setenv("VARNET_TEST_KEPT", "kept", 1);
  const TempDir dir;
  const auto out = dir.path() / "out";
  const auto outcome = script_outcome({"/bin/sh",
                                       {},
                                       R"sh(printf '%s|%s|%s' "$VARNET_TEST_COLOUR" "$VARNET_TEST_KEPT" \
              "$(env | grep -c '^VARNET_TEST_COLOUR=')" > "$OUT")sh",
                                       {{"VARNET_TEST_COLOUR", "override"}, {"OUT", out.string()}},
                                       10s});
  ::unsetenv("VARNET_TEST_COLOUR");
  ::unsetenv("VARNET_TEST_KEPT");
  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_EQ(read_file(out), "override|kept|1");
}

TEST(ScriptRunner, AnExitThatCannotBeCheckedIsAFailureOfItsOwn) {
  // With SIGCHLD ignored the system reaps children itself, so their exit can no longer be checked.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &previous);
  const auto began = std::chrono::steady_clock::now();
  const auto outcome = script_outcome({"/bin/sh", {}, "exit 0", {}, 10s});
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_EQ(outcome, "Não foi possível acompanhar o script: No child processes");
}

TEST(ScriptRunner, LeavesNoFolderBehind) {
  const varnet::testing::TemporaryFolderOverride temporary;
  EXPECT_EQ(script_outcome({"/bin/sh", {}, "echo fine >&2", {}, 10s}), std::nullopt);
  EXPECT_EQ(script_outcome({"/bin/sh", {}, "echo failed >&2; exit 1", {}, 10s}), "failed");
  EXPECT_EQ(script_outcome({"/bin/sh", {}, "sleep 30", {}, 300ms}), "O script excedeu o limite de tempo (0 segundos).");
  EXPECT_EQ(temporary.leftovers(), std::vector<std::string>{});
}

TEST(ScriptRunner, ChattyStderrDoesNotBlock) {
  const auto outcome = script_outcome({"/bin/sh", {}, "head -c 3000000 /dev/zero | tr '\\0' x >&2; exit 1", {}, 20s});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->size(), 3000000u);
  EXPECT_EQ(outcome->find_first_not_of('x'), std::string::npos);
}

}  // namespace
}  // namespace varnet::platform
