#pragma once
// GET /v1/kick/hls and GET /v1/kick/playback: the web-origin gate, the
// methods, the parameter and Range checks, and the answers of a fetch.

#include "api/router.hpp"

#include <string_view>

namespace varnet {

bool is_kick_route(std::string_view path);

RoutedAnswer kick_route_answer(const ApiRequest& request, ApiContext& context, std::string_view path);

}  // namespace varnet
