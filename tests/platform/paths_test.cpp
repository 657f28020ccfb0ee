#include "platform/paths.hpp"

#include "child_checks.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace varnet::platform {
namespace {

TEST(Paths, FoldersFromTheEnvironment) {
  struct Case {
    Environment env;
    std::string data_home;
    std::string temp;
  };
  const std::vector<Case> cases = {
      {{"/xdg/data", "/home/ana", "/var/tmp/ana"}, "/xdg/data", "/var/tmp/ana"},
      {{"", "/home/ana", ""}, "/home/ana/.local/share", "/tmp"},
      {{"relative/data", "/home/ana", "relative/tmp"}, "/home/ana/.local/share", "/tmp"},
  };
  for (const auto& c : cases) {
    const auto f = resolve_folders(c.env, "com.orlenta.varnet", "/opt/varnet/bin/varnet");
    EXPECT_EQ(f.data_home, c.data_home);
    EXPECT_EQ(f.roaming, c.data_home + "/com.orlenta.varnet");
    EXPECT_EQ(f.local, f.roaming);
    EXPECT_EQ(f.logs, c.data_home + "/com.orlenta.varnet/logs");
    EXPECT_EQ(f.web_view, c.data_home + "/com.orlenta.varnet/webview");
    EXPECT_EQ(f.web_temp, c.data_home + "/com.orlenta.varnet/webview/tmp");
    EXPECT_EQ(f.temp, c.temp);
    EXPECT_EQ(f.resources, "/opt/varnet/bin");
  }
}

// Changes this test process's environment for good; ctest runs each test in a process of its own.
TEST(Paths, WebProcessesGetTheirTemporaryFolderAndEveryoneElseKeepsTheUsers) {
  ::setenv("TMPDIR", "/var/tmp/ana", 1);
  const std::string web_temp = "/home/ana/.local/share/com.orlenta.varnet/webview/tmp/varnet-webview-abc";
  hand_temp_folder_to_web_processes(web_temp);
  EXPECT_EQ(std::getenv("TMPDIR"), web_temp);
  EXPECT_EQ(system_temp_folder(), "/var/tmp/ana");
  EXPECT_EQ(user_tmpdir(), "/var/tmp/ana");
  const auto entries = user_environment();
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.starts_with("TMPDIR="); }), 1);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "TMPDIR=/var/tmp/ana"), entries.end());

  auto spec = testing::sh("printf %s \"$TMPDIR\"");
  spec.stdout_target = ToPipe{};
  auto child = Process::start(spec);
  ASSERT_TRUE(child) << child.failure().text;
  EXPECT_EQ(child.value().read_all_stdout(), "/var/tmp/ana");
}

TEST(Paths, ExecutableIsThisProgram) { EXPECT_EQ(executable_path().filename(), "platform_tests"); }

}  // namespace
}  // namespace varnet::platform
