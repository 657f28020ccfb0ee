// The agent's end while a transfer waits for a name lookup that never
// returns, as behind a DNS server that does not answer.

#include "kick/kick_failure.hpp"
#include "kick/kick_proxy.hpp"
#include "native_engine/engine_install.hpp"
#include "platform/child_run.hpp"
#include "support/hanging_lookup.hpp"
#include "support/temp_dir.hpp"
#include "tools/tool_install.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

namespace varnet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Answer>
std::string failure_text(const Answer& answer) {
  return answer ? std::string("(no failure)") : answer.failure().text;
}

// A transfer that looks its host up first, and the failure its end by the
// agent's end gives.
struct Transfer {
  const char* name;
  std::function<std::string(const Settings&, const fs::path& data)> failure_of_run;
  std::string failure;
};

const Transfer kTransfers[] = {
    {"the media tools' install",
     [](const Settings& settings, const fs::path& data) {
       ToolsState state(settings);
       return failure_text(install_media_tools(settings, data, state));
     },
     std::string(platform::kAgentEndingText)},
    {"the speech model's download",
     [](const Settings& settings, const fs::path& data) {
       const DownloadPin pin{settings.native_model_url, settings.native_model_min_bytes, settings.native_model_bytes,
                             settings.native_model_sha256};
       return failure_text(download_engine_file(settings, pin, data / settings.native_model_file));
     },
     std::string(platform::kAgentEndingText)},
    {"a Kick upstream request",
     [](const Settings& settings, const fs::path&) {
       LearnedHostSet hosts(settings.kick_learned_hosts_max);
       return failure_text(kick_proxy_fetch({settings, hosts},
                                            "https://stream.kick.com/ivs/v1/acct/vod/media/index.m3u8", std::nullopt,
                                            kick_proxy_prefix(settings, settings.api_port)));
     },
     kick_failure(KickFailure::Unreachable).text},
};

// The agent's end cannot be undone, so each transfer ends in a process of its own.
TEST(HangingLookup, TheAgentsEndEndsEveryTransferWithinASecond) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& transfer : kTransfers) {
    const auto ended_in_time = [&] {
      const testing::TempDir data;
      const Settings settings;
      auto failure = std::async(std::launch::async, [&] { return transfer.failure_of_run(settings, data.path()); });
      const bool looking_up = testing::wait_for_hanging_lookup(30s);
      if (!looking_up) std::fprintf(stderr, "%s looked no name up\n", transfer.name);
      const auto asked = std::chrono::steady_clock::now();
      platform::stop_all_child_runs();
      const bool ended = failure.wait_for(10s) == std::future_status::ready;
      const auto took = std::chrono::steady_clock::now() - asked;
      // Lets a transfer that waits for the lookup return, to be reported.
      testing::release_hanging_lookups();
      const std::string text = failure.get();
      std::fprintf(stderr, "%s ended %lld ms after the agent's end: %s\n", transfer.name,
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                   text.c_str());
      return looking_up && ended && took < 1s && text == transfer.failure;
    };
    EXPECT_EXIT(std::_Exit(ended_in_time() ? 0 : 1), ::testing::ExitedWithCode(0), "") << transfer.name;
  }
}

}  // namespace
}  // namespace varnet
