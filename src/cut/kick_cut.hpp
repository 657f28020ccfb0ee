#pragma once
// POST /v1/cut-download for a Kick video: the agent's own FFmpeg re-encodes
// the window, reading the playlist through the agent's Kick proxy on loopback.

#include "cut/cut_request.hpp"
#include "kick/kick_state.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace varnet {

// The proxy's address of a playback playlist on the agent's own port.
std::string local_kick_proxy_url(const Settings& settings, std::uint16_t api_port, std::string_view playback_url);

CutResult kick_cut_download(const CutEnv& env, KickState& kick, std::uint16_t api_port, const Json& body);

}  // namespace varnet
