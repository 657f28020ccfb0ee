#pragma once
// POST /v1/cut-download: the Twitch origin gate, the choice between the Kick
// cut and the general one, and the clip or failure as an answer.

#include "api/answers.hpp"
#include "api/origins.hpp"
#include "core/json_text.hpp"
#include "core/local_state.hpp"
#include "core/settings.hpp"
#include "kick/kick_state.hpp"
#include "twitch/operation_scope.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace varnet {

// What the clip-cut route reads.
struct CutRouteContext {
  const Settings& settings;
  const OriginRules& origins;
  LocalState& state;                         // where the cut's progress records go
  const std::filesystem::path& data_folder;  // where the media tools live
  KickState& kick;
  std::uint16_t port;  // the API's bound port: a Kick cut reads through the proxy on it
  TwitchState& twitch;
  std::function<bool()> client_has_left;  // a Twitch clip stops once its client has gone
};

Answer cut_download_answer(const CutRouteContext& context, const Json& body, const RequestOrigin& origin);

}  // namespace varnet
