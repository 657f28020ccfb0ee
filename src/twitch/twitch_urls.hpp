#pragma once
// Which Twitch addresses name a video.

#include "core/settings.hpp"

#include <string_view>

namespace varnet {

// An id of 1 to 20 digits and exactly https://www.<twitch>/videos/<id>, or
// the same without "www.".
bool is_twitch_vod(const Settings& settings, std::string_view canonical_url, std::string_view external_id);

}  // namespace varnet
