// Tool runs where the system refuses to run a memfd. vm.memfd_noexec belongs
// to a PID namespace, so each case runs as the first process of a namespace
// of its own, set there; skipped where no such namespace can be made.

#include "cut/cut_download.hpp"
#include "cut/cut_fixture.hpp"
#include "platform/script_runner.hpp"
#include "support/log_capture.hpp"
#include "twitch/tool_run.hpp"
#include "twitch/work_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

namespace varnet {
namespace {

using namespace testing;

constexpr int kNoNamespace = 77;

// The memfds asked for the holder, counted by the definition below.
std::atomic<int> holder_memfd_asks{0};

bool set_memfd_noexec(int level) {
  const int fd = ::open("/proc/sys/vm/memfd_noexec", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const char digit = static_cast<char>('0' + level);
  const bool written = ::write(fd, &digit, 1) == 1;
  ::close(fd);
  return written;
}

int exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The exit code of `work` run as the first process of a new PID namespace
// whose vm.memfd_noexec is `level`, or kNoNamespace. Only calls safe after a
// fork come before `work`; one that starts children must run in a process
// started afresh (a death test's), since a fork keeps no thread but its own.
int in_noexec_namespace(int level, const std::function<int()>& work) {
  const pid_t outer = ::fork();
  if (outer == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(kNoNamespace);
    const pid_t first = ::fork();
    if (first == 0) ::_exit(set_memfd_noexec(level) ? work() : kNoNamespace);
    ::_exit(first < 0 ? kNoNamespace : exit_code(first));
  }
  return outer < 0 ? kNoNamespace : exit_code(outer);
}

bool noexec_namespaces_here() {
  return in_noexec_namespace(2, [] { return 0; }) == 0;
}

Json youtube_body() {
  return Json{{"canonicalUrl", "https://www.youtube.com/watch?v=abc-DEF_123"},
              {"externalId", "abc-DEF_123"},
              {"startSec", 10},
              {"endSec", 20},
              {"cutJobId", "cut-yt-1"}};
}

struct Cuts {
  CutResult cut() {
    return cut_download(CutEnv{settings, tools.data_folder(), log.recorder()}, youtube_body(), {twitch, {}});
  }
  Settings settings;
  MediaTools tools;
  RecordLog log;
  TwitchState twitch{Settings{}};
};

// Gtest's verdict on what ran in this process, as an exit code, with its
// failures on stderr, where the death test shows them.
int verdict() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) std::fprintf(stderr, "line %d: %s\n", part.line_number(), part.message());
  }
  return result->Failed() ? 1 : 0;
}

// "ok", or a failure's status and text.
template <class R>
std::string outcome(const R& result) {
  return result ? "ok" : std::to_string(result.failure().status) + " " + result.failure().text;
}

// Level 1 leaves a memfd that asks to run runnable; level 2 refuses such a
// memfd, so the holder runs from its copy, checked before each use.
TEST(HolderStart, CutsRunWhereMemfdsMayNotRun) {
  if (!noexec_namespaces_here()) GTEST_SKIP() << "no PID namespace with vm.memfd_noexec can be made here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int level : {1, 2}) {
    SCOPED_TRACE("vm.memfd_noexec=" + std::to_string(level));
    const auto two_cuts = [level] {
      Cuts cuts;
      cuts.tools.fake_ytdlp("printf MP4DATA > \"$out\"");
      const auto folder = cuts.tools.data_folder() / "process-holder";
      const auto copy = folder / "varnet-holder";
      platform::set_holder_folder(folder);

      EXPECT_EQ(outcome(cuts.cut()), "ok");
      EXPECT_EQ(std::filesystem::exists(copy), level == 2);
      if (level == 2) {
        EXPECT_EQ(static_cast<int>(std::filesystem::status(folder).permissions()), 0700);
        std::ofstream(copy, std::ios::trunc) << "#!/bin/sh\nexit 0\n";
      }
      const auto second = cuts.cut();
      EXPECT_EQ(second ? second.value() : second.failure().text, "MP4DATA");
      EXPECT_TRUE(level == 1 || file_text(copy).starts_with("\177ELF"));
      return verdict();
    };
    EXPECT_EXIT(std::_Exit(in_noexec_namespace(level, two_cuts)), ::testing::ExitedWithCode(0), "");
  }
}

// Each memfd the system refuses puts an error line in the kernel's log: once
// refused, it is not asked for again, and every run goes to the copy.
TEST(HolderStart, AMemfdRefusedOnceIsNotAskedForAgain) {
  if (!noexec_namespaces_here()) GTEST_SKIP() << "no PID namespace with vm.memfd_noexec can be made here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto three_cuts = [] {
    Cuts cuts;
    cuts.tools.fake_ytdlp("printf MP4DATA > \"$out\"");
    platform::set_holder_folder(cuts.tools.data_folder() / "process-holder");
    for (int run = 0; run < 3; ++run) EXPECT_EQ(outcome(cuts.cut()), "ok");
    EXPECT_EQ(holder_memfd_asks.load(), 1);
    return verdict();
  };
  EXPECT_EXIT(std::_Exit(in_noexec_namespace(2, three_cuts)), ::testing::ExitedWithCode(0), "");
}

// A holder whose copy cannot be written says so in every answer and in the
// log, and the next run, once the copy can be written, starts.
TEST(HolderStart, AHolderThatCannotStartSaysSoAndIsTriedAgain) {
  if (!noexec_namespaces_here()) GTEST_SKIP() << "no PID namespace with vm.memfd_noexec can be made here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto unwritable = [] {
    const std::string expected = "não foi possível iniciar o processo auxiliar das ferramentas: Not a directory";
    LogCapture log;
    Cuts cuts;
    cuts.tools.fake_ytdlp("printf MP4DATA > \"$out\"");
    const auto not_a_folder = cuts.tools.data_folder() / "a-file";
    std::ofstream(not_a_folder) << "x";
    platform::set_holder_folder(not_a_folder / "process-holder");

    EXPECT_EQ(outcome(cuts.cut()), "500 " + expected);
    EXPECT_EQ(cuts.log.records().back(), (CutRecord{"cut-yt-1", "failed", 0, expected}));

    auto work_dir = create_twitch_work_dir(cuts.settings);
    EXPECT_TRUE(work_dir);
    if (work_dir) {
      const auto tool = cuts.tools.data_folder() / "twitch-tool";
      std::ofstream(tool) << "#!/bin/sh\necho ran\n";
      std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
      const auto ran = run_twitch_tool(cuts.settings, {tool, {}}, *work_dir, ToolLimits{10, 1000, 1 << 20});
      EXPECT_EQ(outcome(ran), "500 " + expected);
    }

    EXPECT_EQ(outcome(platform::run_shell_script("exit 0", {}, std::chrono::seconds(10))), "0 " + expected);

    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "error [holder] " + expected), 3);

    platform::set_holder_folder(cuts.tools.data_folder() / "process-holder");
    EXPECT_EQ(outcome(cuts.cut()), "ok");
    return verdict();
  };
  EXPECT_EXIT(std::_Exit(in_noexec_namespace(2, unwritable)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnet

// Takes the C library's place for the whole test program, and passes every
// call on to the kernel.
extern "C" int memfd_create(const char* name, unsigned int flags) noexcept {
  if (std::string_view(name) == "varnet-holder") ++varnet::holder_memfd_asks;
  return static_cast<int>(::syscall(SYS_memfd_create, name, flags));
}
