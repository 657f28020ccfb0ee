#pragma once
// POST /v1/twitch/metadata, /v1/twitch/audio-window and /v1/twitch/cancel:
// the app-origin gate before everything, the method, the exact target, the
// small JSON body, and the answers of the Twitch operations.

#include "api/origins.hpp"
#include "api/request.hpp"
#include "core/settings.hpp"
#include "twitch/operation_scope.hpp"

#include <filesystem>
#include <string_view>

namespace varnet {

// What the Twitch routes read.
struct TwitchRouteContext {
  const Settings& settings;
  const OriginRules& origins;
  TwitchState& twitch;
  const std::filesystem::path& data_folder;  // where the media tools live
};

bool is_twitch_route(std::string_view path);

// Runs the route's work on the calling thread; answers once it has ended
// and its work folder is gone.
Answer twitch_route_answer(const TwitchRouteContext& context, const ApiRequest& request);

}  // namespace varnet
