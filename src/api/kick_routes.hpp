#pragma once
// GET /v1/kick/hls and GET /v1/kick/playback: the web-origin gate, the
// methods, the parameter and Range checks, and the answers of a fetch.

#include "api/origins.hpp"
#include "api/request.hpp"
#include "api/streamed_answer.hpp"
#include "core/settings.hpp"
#include "kick/kick_state.hpp"

#include <cstdint>
#include <string_view>

namespace varnet {

// What the Kick routes read.
struct KickRouteContext {
  const Settings& settings;
  const OriginRules& origins;
  KickState& kick;
  std::uint16_t port;  // the API's bound port: the proxy's own addresses name it
};

bool is_kick_route(std::string_view path);

RoutedAnswer kick_route_answer(const KickRouteContext& context, const ApiRequest& request, std::string_view path);

}  // namespace varnet
