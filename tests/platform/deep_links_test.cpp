#include "platform/deep_links.hpp"

#include "support/temp_dir.hpp"

using varnet::testing::TempDir;

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace varnet::platform {
namespace {

const SchemeHandler kHandler{"orlenta", "com.orlenta.varnet", "Brixley Varnet"};

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DeepLinks, LaunchLinksAreEveryArgumentInOrder) {
  const char* argv[] = {"/opt/varnet/varnet", "--flag", "orlenta://pair?code=1", "orlenta://x"};
  EXPECT_EQ(launch_links(4, argv),
            (std::vector<std::string>{"/opt/varnet/varnet", "--flag", "orlenta://pair?code=1", "orlenta://x"}));
}

TEST(DeepLinks, RegistrationWritesTheSchemeHandlerEntry) {
  TempDir home;
  const Folders folders =
      resolve_folders({home.path().string(), "/home/ana", ""}, "com.orlenta.varnet", "/opt/varnet/varnet");
  const auto result = register_scheme_handler(folders, kHandler, "/opt/varnet/varnet");
  ASSERT_TRUE(result) << result.failure().text;
  EXPECT_EQ(result.value(), home.path() / "applications" / "com.orlenta.varnet.desktop");
  EXPECT_EQ(read_file(result.value()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Brixley Varnet\n"
            "Exec=\"/opt/varnet/varnet\" %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/orlenta;\n");
}

TEST(DeepLinks, ExecLineQuotesAwkwardPaths) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/ana/My Apps/varnet", R"(Exec="/home/ana/My Apps/varnet" %u)"},
      {"/opt/100%/varnet", R"(Exec="/opt/100%%/varnet" %u)"},
      {"/opt/a\"b/$x`y", R"(Exec="/opt/a\\"b/\\$x\\`y" %u)"},
      {"/opt/back\\slash", R"(Exec="/opt/back\\\\slash" %u)"},
  };
  for (const auto& [exe, line] : cases) {
    EXPECT_NE(scheme_handler_entry(kHandler, exe).find("\n" + line + "\n"), std::string::npos) << exe;
  }
}

}  // namespace
}  // namespace varnet::platform
