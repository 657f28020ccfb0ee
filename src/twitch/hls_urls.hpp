#pragma once
// Which addresses a Twitch HLS download may fetch: the playlist on a Twitch
// CDN host over plain https, its segments on the very same origin.

#include "core/result.hpp"
#include "core/settings.hpp"
#include "net/fetch_url.hpp"

#include <string>
#include <string_view>

namespace varnet {

// 502 "URL HLS Twitch não permitida." for an empty text, "#", a backslash,
// control or white space characters, or an authority that is empty or holds
// "%", ":" or "@" (ports, IPv6 literals, user information, encoded hosts).
Result<void> check_hls_playlist_url(std::string_view text);

// https with a host, and no user name, password, explicit port or fragment.
bool is_plain_https_url(const FetchUrl& url);

// Labels of 1 to 63 letters, digits and inner "-", under the video CDN's
// suffix, or one label "d" + letters and digits on the distribution domain.
bool is_twitch_cdn_host(const Settings& settings, std::string_view host);

// The reference resolved against the playlist: its checks above, 502 "URI
// de segmento Twitch inválida." when it does not resolve, 502 "O segmento
// Twitch deve usar a mesma origem HTTPS da playlist." on any other origin.
Result<std::string> resolve_segment_uri(const FetchUrl& playlist, std::string_view reference);

}  // namespace varnet
