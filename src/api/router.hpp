#pragma once
// Takes one request of the local API apart, applies the origin and host
// rules, and sends it to the route that owns its path.

#include "api/answers.hpp"
#include "api/origins.hpp"
#include "api/streamed_answer.hpp"
#include "core/settings.hpp"
#include "core/local_state.hpp"
#include "kick/kick_state.hpp"
#include "tools/tool_install.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varnet {

// What every request thread shares.
struct ApiContext {
  ApiContext(Settings settings_, std::shared_ptr<LocalState> state_, std::function<void()> focus = {})
      : settings(std::move(settings_)),
        origins(settings),
        state(std::move(state_)),
        focus_main_window(std::move(focus)),
        tools(std::make_shared<ToolsState>(settings)) {}

  Settings settings;
  OriginRules origins;
  std::shared_ptr<LocalState> state;
  std::uint16_t port = 0;  // the port actually bound, for the Host check
  // Shows, unminimizes and focuses the window; never blocks on it.
  std::function<void()> focus_main_window;
  std::shared_ptr<KickState> kick = std::make_shared<KickState>(settings);
  // The agent's data folder, where the media tools live; empty when unknown.
  std::filesystem::path data_folder;
  std::shared_ptr<ToolsState> tools;
};

struct ApiRequest {
  std::string method;
  std::string target;  // exactly as in the request line
  std::vector<Header> headers;  // in arrival order
  // Reads the whole body once; absent when it cannot be read.
  std::function<std::optional<std::string>()> read_body;
};

// The first header of that name, compared ASCII case-insensitively.
std::optional<std::string> header_value(const ApiRequest& request, std::string_view name);

// The body as one JSON value, or the 400 answer that refuses it.
std::variant<Json, Answer> read_json_body(const ApiRequest& request, const RequestOrigin& origin);

// Exactly one answer for every request; only the Kick proxy's streams it.
RoutedAnswer route_request(const ApiRequest& request, ApiContext& context);

}  // namespace varnet
