/*
 * Checks open_in_browser from the outside, by what a launched program receives. The fixture builds
 * a small desktop setup in a temporary folder and points the environment at it. One test then
 * reads back what the handler script wrote, and the other asks for a scheme without a handler and
 * expects an error text.
 */
#include "platform/browser.hpp"

#include "support/temp_dir.hpp"

using varnet::testing::TempDir;

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace varnet::platform {
namespace {

namespace fs = std::filesystem;

// A desktop whose default https handler is a script that records its arguments.
// GIO reads these variables once, so they are set before its first use in this process.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path data = home_.path() / "data";
    const fs::path config = home_.path() / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    // Writes one line per argument, so a URL split into several would show as several lines.
    std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record_.string() << "'\n";
    // A file made through ofstream has no execute permission, and the script could not be started
    // without it.
    fs::permissions(script_, fs::perms::owner_all);
    std::ofstream(data / "applications" / "fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" << script_.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The search lists are replaced too, so handlers installed on the machine are not found in
    // place of the fake one.
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
  }

  // Polls because the script may still be running when open_in_browser returns. Gives an empty
  // string if nothing was written within the limit.
  std::string recorded(std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(record_);
      std::stringstream text;
      text << in.rdbuf();
      if (!text.str().empty()) return text.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  // Has to stay first: members are initialised in this order, and both paths below are built from
  // it.
  TempDir home_;
  fs::path script_ = home_.path() / "fake-browser";
  fs::path record_ = home_.path() / "opened.txt";
};

TEST_F(BrowserTest, HandsTheUrlToTheDefaultBrowserAsOneArgument) {
  // A shell would split this at the & and run the touch command, leaving a file named pwned.
  const std::string url = "https://app.orlenta.example/connect?a=1&b=$(touch pwned)";
  const auto launch = open_in_browser(url);
  ASSERT_TRUE(launch) << launch.failure().text;
  EXPECT_EQ(recorded(std::chrono::seconds(10)), url + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(BrowserTest, ReportsTheSystemsTextWhenNothingHandlesTheUrl) {
  const auto launch = open_in_browser("varnet-unhandled://example/");
  EXPECT_FALSE(launch);
  EXPECT_FALSE(launch.failure().text.empty());
}

}  // namespace
}  // namespace varnet::platform
