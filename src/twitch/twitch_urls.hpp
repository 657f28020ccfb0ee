#pragma once
// Which Twitch addresses name a video.

#include "core/result.hpp"
#include "core/settings.hpp"

#include <string>
#include <string_view>

namespace varnet {

// The canonical https://www.<twitch>/videos/<id> of an id of 1 to 20 digits
// whose URL is exactly that or the same without "www."; otherwise (400, "ID
// Twitch inválido.") or (400, "URL Twitch inválida ou diferente do ID
// informado.").
Result<std::string> check_twitch_vod(const Settings& settings, std::string_view external_id,
                                     std::string_view canonical_url);

// check_twitch_vod accepts the two.
bool is_twitch_vod(const Settings& settings, std::string_view canonical_url, std::string_view external_id);

}  // namespace varnet
