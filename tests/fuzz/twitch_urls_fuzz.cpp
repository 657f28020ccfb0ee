// Twitch addresses on any text: the HLS playlist rule, segment references
// resolved against a playlist, CDN hosts and the VOD rule. Two texts are
// split at the first NUL.

#include "core/text.hpp"
#include "net/fetch_url.hpp"
#include "twitch/hls_urls.hpp"
#include "twitch/twitch_urls.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const varnet::Settings settings;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  const std::string_view other = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  static_cast<void>(varnet::check_hls_playlist_url(text));
  static_cast<void>(varnet::is_twitch_cdn_host(settings, text));
  static_cast<void>(varnet::is_twitch_vod(settings, text, other));
  if (const auto playlist = varnet::parse_fetch_url(text)) {
    static_cast<void>(varnet::is_plain_https_url(*playlist));
    const auto segment = varnet::resolve_segment_uri(*playlist, other);
    // A segment is only ever fetched from the playlist's own origin.
    if (segment) {
      const auto resolved = varnet::parse_fetch_url(*segment);
      if (!resolved || !varnet::ascii_iequals(resolved->host, playlist->host) || resolved->port != playlist->port) {
        std::abort();
      }
    }
  }
  return 0;
}
