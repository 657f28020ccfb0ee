// Runs of outside programs for cuts: lines as they are read, and an end in
// bounded time whatever the child leaves behind.

#include "cut/child_run.hpp"
#include "cut/cut_fixture.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace varnet {
namespace {

using namespace std::chrono_literals;

platform::ProcessSpec sh(std::string script, bool on_stdout = true) {
  platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", std::move(script)};
  (on_stdout ? spec.stdout_target : spec.stderr_target) = platform::ToPipe{};
  return spec;
}

const ChildLimits kLimits{10s, 20ms, 2s, 2s};

std::vector<std::string> lines_of(const platform::ProcessSpec& spec, ChildEnd& end) {
  std::vector<std::string> lines;
  auto ran = run_child(spec, [&](std::string_view line) { lines.emplace_back(line); }, kLimits);
  EXPECT_TRUE(std::holds_alternative<ChildEnd>(ran));
  if (auto* finished = std::get_if<ChildEnd>(&ran)) end = *finished;
  return lines;
}

TEST(ChildRun, HandsOverEveryNonBlankLineOfThePipedStream) {
  ChildEnd end;
  EXPECT_EQ(lines_of(sh(R"(printf '\rA\rB\n \n\r\nC\r\n'; printf 'bad \377 byte\nno end')"), end),
            (std::vector<std::string>{"A", "B", "C", "bad \xEF\xBF\xBD byte", "no end"}));
  EXPECT_FALSE(end.timed_out);
  EXPECT_TRUE(end.status.success());

  EXPECT_EQ(lines_of(sh("echo err >&2; exit 3", false), end), std::vector<std::string>{"err"});
  EXPECT_EQ(end.status.code, 3);
}

TEST(ChildRun, StartFailureIsTheSystemsText) {
  platform::ProcessSpec spec;
  spec.program = "/nonexistent/yt-dlp";
  auto ran = run_child(spec, [](std::string_view) {}, kLimits);
  ASSERT_TRUE(std::holds_alternative<std::string>(ran));
  EXPECT_EQ(std::get<std::string>(ran), "No such file or directory");
}

// Gone, or a zombie nobody reaps: either way it no longer runs.
bool has_ended(const std::string& pid) {
  const std::string stat = testing::file_text("/proc/" + pid + "/stat");
  const auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

TEST(ChildRun, TimeOutKillsTheGroupThatHoldsThePipe) {
  const testing::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> lines;
  auto ran = run_child(sh("sleep 30 & echo $! > '" + pid_file.string() + "'; echo working; wait"),
                       [&](std::string_view line) { lines.emplace_back(line); }, {300ms, 20ms, 2s, 2s});
  ASSERT_TRUE(std::holds_alternative<ChildEnd>(ran));
  EXPECT_TRUE(std::get<ChildEnd>(ran).timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(lines, std::vector<std::string>{"working"});
  EXPECT_TRUE(has_ended(testing::file_text(pid_file).substr(0, testing::file_text(pid_file).find('\n'))));
}

TEST(ChildRun, OutputHeldByAnEscapedChildDrainsWithinItsBound) {
  const testing::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  const auto started = std::chrono::steady_clock::now();
  // setsid takes the sleeper out of the group, so the kill misses it and the pipe stays open.
  auto ran = run_child(sh("setsid sleep 30 & echo $! > '" + pid_file.string() + "'"), [](std::string_view) {},
                       {10s, 20ms, 300ms, 300ms});
  ASSERT_TRUE(std::holds_alternative<ChildEnd>(ran));
  EXPECT_FALSE(std::get<ChildEnd>(ran).timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  const std::string pid = testing::file_text(pid_file).substr(0, testing::file_text(pid_file).find('\n'));
  ::kill(std::stoi(pid), SIGKILL);
}

}  // namespace
}  // namespace varnet
