#pragma once
// The YouTube source of a clip request, read from its canonicalUrl and externalId.

#include "core/settings.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnet {

// The video platform's short-link host, its apex domain or any host under it,
// over "http://" or "https://" written in lower case, without user
// information and without a backslash anywhere; path and query unread.
bool is_youtube_url(const Settings& settings, std::string_view text);

// The address handed to yt-dlp when the canonical address is empty or a
// platform address: the watch page of an identifier of 1 to 16 letters,
// digits, "-" or "_". Never the address as sent: another reader of URLs may
// find another host in it.
std::optional<std::string> youtube_watch_url(const Settings& settings, std::string_view external_id,
                                             std::string_view canonical_url);

}  // namespace varnet
