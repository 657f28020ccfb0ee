#pragma once
// The real local API on a free loopback port with a fresh state.

#include "api/server.hpp"
#include "support/api_context.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace varnet::testing {

struct TestApi {
  explicit TestApi(Settings settings = {}, std::filesystem::path data_folder = {}) {
    settings.api_port = 0;
    ApiContext context = test_api_context(
        settings, state, [this] { ++focus_requests; }, std::move(data_folder));
    kick = context.kick;
    twitch = context.twitch;
    engine = context.engine;
    auto started = LocalApi::start(std::move(context));
    if (!started) ADD_FAILURE() << "server did not start: " << started.failure().reason;
    else api = std::move(started).value();
  }

  std::uint16_t port() const { return api->port(); }

  void mark_ready() {
    ASSERT_TRUE(state->webview_ready_at.with([](auto& stamp) { stamp = "1"; }));
  }

  std::shared_ptr<LocalState> state = LocalState::create();
  std::atomic<int> focus_requests{0};
  std::shared_ptr<KickState> kick;  // the server's own
  std::shared_ptr<TwitchState> twitch;
  std::shared_ptr<EngineState> engine;
  std::unique_ptr<LocalApi> api;
};

}  // namespace varnet::testing
