// Runs of outside programs: lines as they are read, the poll hook and the
// limits of a run, an end in bounded time whatever the child leaves behind,
// and a child handed off to outlive the agent.

#include "platform/child_run.hpp"
#include "platform/script_runner.hpp"

#include "child_checks.hpp"
#include "support/temp_dir.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varnet::platform {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using varnet::testing::TempDir;
using End = RunOutcome::End;

ProcessSpec piped_sh(std::string script, bool on_stdout = true) {
  ProcessSpec spec = sh(std::move(script));
  (on_stdout ? spec.stdout_target : spec.stderr_target) = ToPipe{};
  return spec;
}

const RunLimits kLimits{.time_limit = 10s, .poll_interval = 20ms, .kill_confirm = 2s, .drain_limit = 2s};

std::vector<std::string> lines_of(const ProcessSpec& spec, RunOutcome& end) {
  std::vector<std::string> lines;
  auto ran = run_child(spec, kLimits, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_TRUE(ran);
  if (ran) end = *ran;
  return lines;
}

TEST(ChildRun, HandsOverEveryNonBlankLineOfThePipedStream) {
  RunOutcome end;
  EXPECT_EQ(lines_of(piped_sh(R"(printf '\rA\rB\n \n\r\nC\r\n'; printf 'bad \377 byte\nno end')"), end),
            (std::vector<std::string>{"A", "B", "C", "bad \xEF\xBF\xBD byte", "no end"}));
  EXPECT_FALSE(end.timed_out());
  EXPECT_TRUE(end.status.success());

  EXPECT_EQ(lines_of(piped_sh("echo err >&2; exit 3", false), end), std::vector<std::string>{"err"});
  EXPECT_EQ(end.status.code, 3);
}

TEST(ChildRun, StartFailureIsTheSystemsText) {
  ProcessSpec spec;
  spec.program = "/nonexistent/yt-dlp";
  auto ran = run_child(spec, kLimits, [](std::string_view) {});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.failure().text, "No such file or directory");
}

TEST(ChildRun, TimeOutKillsTheGroupThatHoldsThePipe) {
  const TempDir dir;
  const auto pid_file = dir.path() / "pid";
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> lines;
  auto ran = run_child(piped_sh("sleep 30 & echo $! > '" + pid_file.string() + "'; echo working; wait"),
                       {.time_limit = 300ms, .poll_interval = 20ms, .kill_confirm = 2s, .drain_limit = 2s},
                       [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->timed_out());
  EXPECT_TRUE(ran->group_gone);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(lines, std::vector<std::string>{"working"});
  EXPECT_TRUE(has_ended(pid_in(pid_file)));
}

// Stands for a child stuck where no kill reaches it: it ignores the soft kill
// that the test seam sends in place of SIGKILL, and so do its children.
ProcessSpec unkillable_sh() {
  ProcessSpec spec = piped_sh("trap '' TERM; echo ready; sleep 30");
  spec.test_soft_kill = true;
  return spec;
}

// Runs `work` on a thread of its own; false when it has not finished within
// `limit`. The child's group is killed for real either way, so a run that
// waits for it without a bound ends and the test fails instead of hanging.
template <class Work>
bool finishes_within(std::chrono::seconds limit, int pid, Work work) {
  auto finished = std::async(std::launch::async, std::move(work));
  const bool in_time = finished.wait_for(limit) == std::future_status::ready;
  ::kill(-pid, SIGKILL);
  finished.get();
  return in_time;
}

TEST(ChildRun, AKillThatDoesNotShowEndsTheRunWithinItsBound) {
  auto run = ChildRun::start(unkillable_sh());
  ASSERT_TRUE(run);
  const int pid = run->pid();
  RunOutcome outcome;
  EXPECT_TRUE(finishes_within(5s, pid, [&] {
    outcome = run->wait({.time_limit = 300ms, .poll_interval = 20ms, .kill_confirm = 300ms, .drain_limit = 300ms});
    const ChildRun ended = std::move(*run);  // nor does its end wait for the child
  }));
  EXPECT_TRUE(outcome.timed_out());
  EXPECT_FALSE(outcome.group_gone);
}

TEST(ChildRun, DestroyingAChildTheKillDoesNotEndReturnsWithinItsBound) {
  auto process = Process::start(unkillable_sh());
  ASSERT_TRUE(process);
  const int pid = process->pid();
  auto output = process->take_stdout_pipe();
  std::string said;  // once the child says it, its trap is set
  while (said.find("ready") == std::string::npos) {
    const auto piece = output->read_some(5s);
    if (!piece || piece->empty()) break;
    said += *piece;
  }
  ASSERT_NE(said.find("ready"), std::string::npos);
  EXPECT_TRUE(finishes_within(5s, pid, [&] { const Process ended = std::move(*process); }));
}

TEST(ChildRun, AnExitThatCannotBeCheckedEndsTheRunAtOnce) {
  auto run = ChildRun::start(sh("exit 0"));
  ASSERT_TRUE(run);
  // Reaped behind the runner's back, as a SIGCHLD handler elsewhere in the agent would.
  ASSERT_EQ(::waitpid(run->pid(), nullptr, 0), run->pid());
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = run->wait(kLimits);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(outcome.end, End::wait_failed);
  EXPECT_EQ(outcome.wait_failure, "No child processes");
}

TEST(ChildRun, OutputHeldByAnEscapedChildDrainsWithinItsBound) {
  const TempDir dir;
  const auto pid_file = dir.path() / "pid";
  const auto started = std::chrono::steady_clock::now();
  // setsid takes the sleeper out of the group, so the kill misses it and the pipe stays open.
  auto ran = run_child(piped_sh("setsid sleep 30 & echo $! > '" + pid_file.string() + "'"),
                       {.time_limit = 10s, .poll_interval = 20ms, .kill_confirm = 300ms, .drain_limit = 300ms},
                       [](std::string_view) {});
  ASSERT_TRUE(ran);
  EXPECT_FALSE(ran->timed_out());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ::kill(pid_in(pid_file), SIGKILL);
}

TEST(ChildRun, PollHookStopsTheRunAndItsGroup) {
  const TempDir dir;
  const auto pid_file = dir.path() / "pid";
  int polls = 0;
  const auto started = std::chrono::steady_clock::now();
  auto ran = run_child(sh("sleep 30 & echo $! > '" + pid_file.string() + "'; wait"), kLimits, {}, [&] {
    return ++polls < 5 || !std::filesystem::exists(pid_file) ? PollVerdict::go_on : PollVerdict::stop;
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->end, End::stopped);
  EXPECT_GE(polls, 5);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(ran->group_gone);
  EXPECT_TRUE(has_ended(pid_in(pid_file)));
}

TEST(ChildRun, GroupOverItsProcessLimitIsStopped) {
  const struct {
    const char* name;
    const char* script;
    std::size_t max_processes;
    End end;
  } cases[] = {
      {"three sleepers beside the shell", "sleep 30 & sleep 30 & sleep 30 & wait", 3, End::too_many_processes},
      {"one sleeper beside the shell", "sleep 0.3 & wait", 2, End::exited},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    RunLimits limits = kLimits;
    limits.max_processes = c.max_processes;
    auto ran = run_child(sh(c.script), limits);
    ASSERT_TRUE(ran) << c.name;
    EXPECT_EQ(ran->end, c.end) << c.name;
    EXPECT_TRUE(ran->group_gone) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.name;
  }
}

TEST(ChildRun, GroupOverItsResidentMemoryIsStopped) {
  const auto python = python3_path();
  ASSERT_TRUE(python);
  const auto holder = [&](int mebibytes, const char* seconds) {
    return "'" + python->string() + "' -I -c 'import time; b = b\"x\" * (" + std::to_string(mebibytes) +
           " << 20); time.sleep(" + seconds + ")'";
  };
  const struct {
    const char* name;
    std::string script;
    End end;
  } cases[] = {
      {"two holders of 48 MiB", holder(48, "30") + " & " + holder(48, "30") + " & wait", End::too_much_memory},
      {"one holder of 16 MiB", holder(16, "0.3"), End::exited},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    RunLimits limits = kLimits;
    limits.max_group_resident_bytes = 64ull << 20;
    auto ran = run_child(sh(c.script), limits);
    ASSERT_TRUE(ran) << c.name;
    EXPECT_EQ(ran->end, c.end) << c.name;
    EXPECT_TRUE(ran->group_gone) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }
}

TEST(ChildRun, MemoryLimitHoldsForTheRun) {
  const auto python = python3_path();
  ASSERT_TRUE(python);
  const struct {
    std::optional<std::uint64_t> limit;
    std::string line;
  } cases[] = {
      {256ull * 1024 * 1024, "MemoryError"},
      {std::nullopt, "allocated"},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = *python;
    spec.arguments = {"-I", "-c", R"(
try:
    bytearray(512 * 1024 * 1024)
    print("allocated")
except MemoryError:
    print("MemoryError")
)"};
    spec.stdout_target = ToPipe{};
    spec.memory_limit_bytes = c.limit;
    std::vector<std::string> lines;
    auto ran = run_child(spec, kLimits, [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->status.success());
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
}

TEST(ChildRun, HandlerThatThrowsEndsTheReadingNotTheRun) {
  const struct {
    std::function<void()> raise;
    std::string failure;
  } cases[] = {
      {[] { throw std::runtime_error("bad line"); }, "bad line"},
      {[] { throw 7; }, ""},
  };
  for (const auto& c : cases) {
    auto ran = run_child(piped_sh("echo one"), kLimits, [&](std::string_view) { c.raise(); });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->status.success());
    EXPECT_EQ(ran->reading_failure, c.failure);
  }
  auto ran = run_child(piped_sh("echo one"), kLimits, [](std::string_view) {});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->reading_failure, std::nullopt);
}

TEST(ChildRun, ReleasedChildRunsOnInAGroupOfItsOwn) {
  auto spec = sh("sleep 30");
  spec.may_outlive_agent = true;
  std::optional<ReleasedChild> child;
  {
    auto run = ChildRun::start(spec);
    ASSERT_TRUE(run);
    child = run->release();
  }
  const int pid = child->pid();
  std::this_thread::sleep_for(200ms);
  const auto state = process_state(pid);
  ASSERT_TRUE(state);
  EXPECT_NE(*state, 'Z');
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getpgid(pid), ::getpgrp());
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(child->exit_status(), std::nullopt);
  EXPECT_FALSE(child->wait_ended(50ms));
  child->kill_group();
  ASSERT_TRUE(child->wait_ended(5s));
  EXPECT_EQ(child->exit_status()->signal, SIGKILL);
  EXPECT_TRUE(has_ended(pid));
  child->kill_group();  // an ended child is not signalled again
}

TEST(ChildRun, ReleasedChildNotesItsExit) {
  auto spec = sh("exit 7");
  spec.may_outlive_agent = true;
  auto run = ChildRun::start(spec);
  ASSERT_TRUE(run);
  const auto child = run->release();
  ASSERT_TRUE(child.wait_ended(5s));
  EXPECT_EQ(child.exit_status()->code, 7);
}

// An agent that starts a child, hands it off and ends (tests/platform/child_handoff.cpp).
TEST(ChildRun, OnlyAChildMeantToOutliveTheAgentSurvivesIt) {
  const struct {
    const char* mode;
    bool survives;
  } cases[] = {{"outlive", true}, {"tied", false}};
  for (const auto& c : cases) {
    const TempDir dir;
    const auto pid_file = dir.path() / "pid";
    ProcessSpec agent;
    agent.program = VARNET_CHILD_HANDOFF;
    agent.arguments = {c.mode, pid_file.string()};
    const auto ran = run_child(agent, kLimits);
    ASSERT_TRUE(ran && ran->status.success()) << c.mode;
    const int pid = pid_in(pid_file);
    if (c.survives) {
      std::this_thread::sleep_for(300ms);
      const auto state = process_state(pid);
      EXPECT_TRUE(state && *state != 'Z') << c.mode;
      ::kill(-pid, SIGKILL);
    }
    EXPECT_TRUE(has_ended(pid)) << c.mode;
  }
}

}  // namespace
}  // namespace varnet::platform
