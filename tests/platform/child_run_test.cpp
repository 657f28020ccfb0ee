// Runs of outside programs: lines as they are read, the poll hook and the
// limits of a run, an end in bounded time whatever the child leaves behind,
// and a child handed off to outlive the agent.

#include "platform/child_run.hpp"
#include "platform/private_folder.hpp"
#include "platform/script_runner.hpp"

#include "child_checks.hpp"
#include "support/temp_dir.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
                       // long enough for a loaded machine to start the shell and its grandchild
                       {.time_limit = 2s, .poll_interval = 20ms, .kill_confirm = 2s, .drain_limit = 2s},
                       [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->timed_out());
  EXPECT_TRUE(ran->tree_gone);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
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
  std::promise<void> ready;
  auto trap_set = ready.get_future();  // before the trap, the soft kill would end the child
  auto run = ChildRun::start(unkillable_sh(), [&ready](std::string_view line) {
    if (line == "ready") ready.set_value();
  });
  ASSERT_TRUE(run);
  ASSERT_EQ(trap_set.wait_for(30s), std::future_status::ready);
  const int pid = run->pid();
  RunOutcome outcome;
  EXPECT_TRUE(finishes_within(5s, pid, [&] {
    outcome = run->wait({.time_limit = 300ms, .poll_interval = 20ms, .kill_confirm = 300ms, .drain_limit = 300ms});
    const ChildRun ended = std::move(*run);  // nor does its end wait for the child
  }));
  EXPECT_TRUE(outcome.timed_out());
  EXPECT_FALSE(outcome.tree_gone);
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
  EXPECT_TRUE(ran->tree_gone);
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
    EXPECT_TRUE(ran->tree_gone) << c.name;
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
    limits.max_tree_resident_bytes = 64ull << 20;
    auto ran = run_child(sh(c.script), limits);
    ASSERT_TRUE(ran) << c.name;
    EXPECT_EQ(ran->end, c.end) << c.name;
    EXPECT_TRUE(ran->tree_gone) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }
}

// Address space that a runtime reserves is not memory it uses: only what a
// process holds resident counts against it.
TEST(ChildRun, EachProcessIsHeldToItsResidentMemory) {
  const auto python = python3_path();
  ASSERT_TRUE(python);
  const struct {
    const char* name;
    const char* script;
    End end;
  } cases[] = {
      {"8 GiB reserved, 10 MiB touched",
       "import mmap; m = mmap.mmap(-1, 8 << 30, flags=mmap.MAP_PRIVATE, prot=0); b = b'x' * (10 << 20)", End::exited},
      {"128 MiB touched", "import time; b = b'x' * (128 << 20); time.sleep(30)", End::too_much_memory},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = *python;
    spec.arguments = {"-I", "-c", c.script};
    RunLimits limits = kLimits;
    // Scaled down from the product's 768 MiB: faulting in 900 MiB takes seconds on a loaded machine.
    limits.max_process_resident_bytes = 96ull << 20;
    auto ran = run_child(spec, limits);
    ASSERT_TRUE(ran) << c.name;
    EXPECT_EQ(ran->end, c.end) << c.name;
    if (c.end == End::exited) {
      EXPECT_TRUE(ran->status.success()) << c.name;
    }
  }
}

// However the run ends, nothing the tool started is left, a grandchild that
// left for a session of its own included.
TEST(ChildRun, NothingOfTheTreeOutlivesTheRun) {
  const std::string written = kTreeWritten;
  const struct {
    const char* name;
    std::string then;
    std::chrono::milliseconds time_limit;
    bool cancel;
    End end;
  } cases[] = {
      {"success", written + "; exit 0", 10s, false, End::exited},
      {"failure", written + "; exit 3", 10s, false, End::exited},
      {"time-out", "wait", 3s, false, End::timed_out},
      {"cancel", "wait", 10s, true, End::stopped},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const auto pid_file = dir.path() / "pids";
    RunLimits limits = kLimits;
    limits.time_limit = c.time_limit;
    const auto ran = run_child(tree_tool(pid_file, c.then), limits, {}, [&] {
      return c.cancel && pids_in(pid_file).size() == 3 ? PollVerdict::stop : PollVerdict::go_on;
    });
    ASSERT_TRUE(ran) << c.name;
    EXPECT_EQ(ran->end, c.end) << c.name;
    EXPECT_TRUE(ran->tree_gone) << c.name;
    const auto pids = pids_in(pid_file);
    EXPECT_EQ(pids.size(), 3u) << c.name;
    for (const int pid : pids) EXPECT_TRUE(left_proc(pid)) << c.name << " " << pid;
  }
}

// Agents (run_agent.cpp) in the middle of a run: those killed with SIGKILL
// take every process of their tool with them, and the next start removes
// their work folders, but not a live agent's.
TEST(ChildRun, AKilledAgentLeavesNoProcessAndTheNextStartRemovesItsFolder) {
  const TempDir dir;
  const varnet::testing::TemporaryFolderOverride temporary;
  std::filesystem::create_directory(std::filesystem::temp_directory_path() / "varnet-other-1");
  struct Agent {
    std::string prefix;
    bool killed;
    std::filesystem::path pid_file;
    pid_t pid = 0;
  };
  std::vector<Agent> agents = {{"varnet-cut-", true, dir.path() / "a"},
                               {"ol-twitch-", true, dir.path() / "b"},
                               {"varnet-cut-", false, dir.path() / "c"}};
  for (auto& agent : agents) {
    const std::string pid_file = agent.pid_file.string();
    std::vector<char*> argv = {const_cast<char*>(VARNET_RUN_AGENT), agent.prefix.data(),
                               const_cast<char*>(pid_file.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&agent.pid, VARNET_RUN_AGENT, nullptr, nullptr, argv.data(), environ), 0);
  }
  for (const auto& agent : agents) ASSERT_EQ(wait_for_pids(agent.pid_file, 3).size(), 3u) << agent.pid_file;
  const auto started = std::chrono::system_clock::now();
  std::this_thread::sleep_for(50ms);  // past the file system's coarse clock
  std::filesystem::create_directory(std::filesystem::temp_directory_path() / "varnet-cut-fresh");

  for (const auto& agent : agents) {
    if (!agent.killed) continue;
    ::kill(agent.pid, SIGKILL);
    ::waitpid(agent.pid, nullptr, 0);
  }
  for (const auto& agent : agents) {
    for (const int pid : pids_in(agent.pid_file)) {
      if (agent.killed) {
        EXPECT_TRUE(left_proc(pid)) << agent.pid_file << " " << pid;
      } else {
        EXPECT_NE(process_state(pid).value_or('Z'), 'Z') << agent.pid_file << " " << pid;
      }
    }
  }

  const auto removed = remove_abandoned_folders({"ol-twitch-", "varnet-cut-"}, started);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_TRUE(std::any_of(removed.begin(), removed.end(), [](const auto& n) { return n.starts_with("ol-twitch-"); }));
  // The live agent's folder, one made after the start, and one of another name.
  auto left = temporary.leftovers();
  std::sort(left.begin(), left.end());
  const auto fresh = std::find(left.begin(), left.end(), "varnet-cut-fresh");
  ASSERT_NE(fresh, left.end());
  left.erase(fresh);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with("varnet-cut-")) << left[0];
  EXPECT_EQ(left[1], "varnet-other-1");

  ::kill(agents.back().pid, SIGKILL);
  ::waitpid(agents.back().pid, nullptr, 0);
  for (const int pid : pids_in(agents.back().pid_file)) EXPECT_TRUE(left_proc(pid)) << pid;
}

// The agent's end stops the runs under way and refuses later ones before
// they start. It cannot be undone, so it happens in a process of its own.
TEST(ChildRunDeathTest, TheAgentsEndStopsRunsAndRefusesLaterOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const TempDir dir;
        const auto pid_file = dir.path() / "pids";
        auto under_way =
            std::async(std::launch::async, [&] { return run_child(tree_tool(pid_file, "wait"), kLimits); });
        wait_for_pids(pid_file, 3);
        stop_all_child_runs();
        const auto stopped = under_way.get();
        bool tree_gone = true;
        for (const int pid : pids_in(pid_file)) tree_gone = tree_gone && left_proc(pid);
        const auto later = run_child(sh("echo started > '" + (dir.path() / "later").string() + "'"), kLimits);
        const bool ok = stopped && stopped->end == End::agent_ending && tree_gone && later &&
                        later->end == End::agent_ending && !std::filesystem::exists(dir.path() / "later");
        std::filesystem::remove_all(dir.path());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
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
    // Not held: a holder would end what the agent leaves behind, which is what is looked at.
    agent.may_outlive_agent = true;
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
