#pragma once
// Takes one request of the local API apart, applies the origin and host
// rules, and sends it to the route that owns its path.

#include "api/origins.hpp"
#include "api/request.hpp"
#include "api/streamed_answer.hpp"
#include "core/local_state.hpp"
#include "core/settings.hpp"
#include "kick/kick_state.hpp"
#include "native_engine/engine_layout.hpp"
#include "native_engine/engine_server.hpp"
#include "tools/tool_install.hpp"
#include "twitch/operation_scope.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace varnet {

// The pieces the routes read for the life of the server, built by whoever
// starts it; the router hands each route family only its own.
struct ApiContext {
  Settings settings;
  OriginRules origins;
  std::shared_ptr<LocalState> state;
  // Shows, unminimizes and focuses the window; never blocks on it.
  std::function<void()> focus_main_window;
  std::shared_ptr<KickState> kick;
  std::shared_ptr<TwitchState> twitch;
  // The agent's data folder, where the media tools live; empty when unknown.
  std::filesystem::path data_folder;
  std::shared_ptr<ToolsState> tools;
  // The data folder and the program's resource folder, where engines are looked for.
  EngineRoots engine_roots;
  std::shared_ptr<EngineState> engine;
  std::uint16_t port = 0;  // the port actually bound, set by the server
};

// The Host and Origin rules, met by every request before anything else is
// looked at, its declared length included.
bool host_and_origin_allowed(const ApiRequest& request, const ApiContext& context);

// Exactly one answer for every request; only the Kick proxy's streams it.
RoutedAnswer route_request(const ApiRequest& request, ApiContext& context);

}  // namespace varnet
