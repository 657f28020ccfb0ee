#include "platform/paths.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(f.temp, c.temp);
    EXPECT_EQ(f.resources, "/opt/varnet/bin");
  }
}

TEST(Paths, ExecutableIsThisProgram) { EXPECT_EQ(executable_path().filename(), "platform_tests"); }

}  // namespace
}  // namespace varnet::platform
