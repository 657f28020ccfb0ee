#pragma once
// A Kick video's HLS address, asked of the Kick web API the way Kick's own
// web player asks for it, and the playlist behind it through the proxy.

#include "core/result.hpp"
#include "kick/kick_proxy.hpp"
#include "kick/kick_urls.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

// The one `vodId` query pair of a request target, when it has the
// 8-4-4-4-12 hexadecimal form (either case, kept as sent).
std::optional<std::string> kick_vod_id_param(std::string_view target);

// A VOD id as Kick writes them: 36 characters, hexadecimal in 8-4-4-4-12 groups.
bool is_kick_vod_id(std::string_view text);

// The time in nanoseconds as 32 lower-case hex digits in 8-4-4-4-12 groups.
std::string kick_session_id(std::chrono::system_clock::time_point now);

// The compact JSON body of the playback request, keys in byte order.
std::string kick_playback_request_body(std::string_view vod_id, std::string_view session_id);

// The video's allowed playback address; its delivery host is learned.
Result<std::string> resolve_kick_playback(const KickEnv& env, std::string_view vod_id);

// The playback address's playlist, fetched and rewritten by the proxy.
Result<KickProxyAnswer> kick_playback_route(const KickEnv& env, std::string_view vod_id, std::string_view proxy_prefix);

}  // namespace varnet
