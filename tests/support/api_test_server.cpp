// The agent's real local API and command handler without the window, for the
// web interface's browser tests. It listens on the agent's own port, so the
// page's hard-coded origin reaches it, and answers bridge commands on stdin:
// each line {"cmd":..., "args":{...}} gets one line {"ok":bool,"payload":text}.
// The line {"cmd":"job_store"} prints the job store itself, so a test can see
// under which keys the page's records were stored.
//
// Optional environment, for the Twitch routes:
//   VARNET_TEST_DATA_DIR      the data folder (its media-tools folder holds the tools)
//   VARNET_TEST_TWITCH_HLS    a folder served over HTTPS at /vod/ under every
//                             *.cloudfront.net and *.ttvnw.net host, with a test CA
//                             made in the data folder

#include "api/server.hpp"
#include "bridge/command_handler.hpp"
#include "core/json_text.hpp"
#include "support/api_context.hpp"
#include "support/fake_https_upstream.hpp"

#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  spdlog::set_level(spdlog::level::warn);
  varnet::Settings settings;
  // The browser tests download no tools and no model: those addresses name a loopback port that nothing serves.
  for (std::string* url : {&settings.ytdlp_url, &settings.ffmpeg_archive_url, &settings.twitchdl_archive_url,
                           &settings.native_model_url}) {
    *url = "https://127.0.0.1:9/";
  }
  std::unique_ptr<varnet::testing::FakeHttpsUpstream> twitch_cdn;
  if (const auto hls = environment("VARNET_TEST_TWITCH_HLS"); !hls.empty()) {
    const auto certificates = varnet::testing::make_test_certificates(
        std::filesystem::path(environment("VARNET_TEST_DATA_DIR")) / "twitch-ca", {"*.ttvnw.net", "*.cloudfront.net"});
    twitch_cdn = std::make_unique<varnet::testing::FakeHttpsUpstream>(certificates);
    twitch_cdn->serve_folder("/vod/", hls);
    settings.test_connect_to = twitch_cdn->connect_to();
    settings.test_ca_file = certificates.ca_file.string();
  }
  auto state = varnet::LocalState::create();
  auto context = varnet::testing::test_api_context(settings, state, {}, environment("VARNET_TEST_DATA_DIR"));
  const auto engine_roots = context.engine_roots;
  const auto engine = context.engine;
  auto started = varnet::LocalApi::start(std::move(context));
  if (!started) {
    std::cerr << "cannot listen: " << started.failure().reason << '\n';
    return 1;
  }
  const varnet::CommandContext commands{
      settings,
      state,
      [](const std::string&) -> varnet::Result<void> { return varnet::Failure{"no browser in tests"}; },
      engine_roots,
      engine,
      {},
      {}};
  std::cout << "listening on " << started.value()->port() << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    const auto request = varnet::parse_json(line).value_or(varnet::Json::object());
    const std::string cmd = request.value("cmd", "");
    varnet::Json answer;
    if (cmd == "job_store") {
      varnet::Json store = varnet::Json::object();
      const bool read = state->job_store.with([&](varnet::JobStore& jobs) {
        for (const auto& [id, record] : jobs) store[id] = varnet::Json::parse(*record);
      });
      answer = {{"ok", read}, {"payload", store.dump()}};
    } else {
      const auto args = request.contains("args") ? request["args"].dump() : std::string("{}");
      const auto reply = varnet::command_handler(cmd, args, commands).value_or(varnet::unknown_command(cmd));
      answer = {{"ok", reply.ok()}, {"payload", varnet::reply_payload(reply)}};
    }
    std::cout << answer.dump(-1, ' ', false, varnet::Json::error_handler_t::replace) << std::endl;
  }
}
