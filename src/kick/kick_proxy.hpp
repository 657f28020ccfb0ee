#pragma once
// GET of one Kick HLS resource on behalf of a player: redirects followed by
// hand against the allow-list, playlists read whole and rewritten, every
// other body left on the upstream connection for the caller to stream.

#include "core/result.hpp"
#include "kick/kick_urls.hpp"
#include "net/http_client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnet {

// What the proxy answers a player with, before it becomes an HTTP answer.
struct KickProxyAnswer {
  std::optional<std::uint64_t> content_length;
  std::string content_type;
  std::optional<std::string> content_range;
  std::variant<std::string, HttpTransfer> body;  // the rewritten playlist, or the upstream body to stream
  std::uint16_t status = 200;
  bool accepts_ranges = false;
};

// `range` is the caller's Range header text, passed on unchanged.
Result<KickProxyAnswer> kick_proxy_fetch(const KickEnv& env, std::string_view address,
                                         const std::optional<std::string>& range, std::string_view proxy_prefix);

// The HTTP client settings shared by every Kick request.
HttpClientConfig kick_client_config(const Settings& settings, int total_timeout_ms);

// The Origin and Referer of Kick's own web player.
std::vector<HttpField> kick_site_headers(const Settings& settings);

// The whole body, up to the Kick body cap.
Result<std::string> read_body_capped(const Settings& settings, HttpTransfer& transfer);

}  // namespace varnet
