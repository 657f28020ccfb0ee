#pragma once
// A Twitch HLS media playlist read strictly for one window: only plain,
// unencrypted, continuous media playlists of known tags; every segment on
// the playlist's own origin; the segments that overlap the window selected.

#include "core/result.hpp"
#include "net/fetch_url.hpp"
#include "twitch/hls_stop.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnet {

struct TwitchMediaPlaylist {
  std::vector<std::string> segments;        // those overlapping the window, in playlist order
  std::optional<std::string> init_segment;  // of an EXT-X-MAP tag
  double offset = 0;                        // media time at which the first selected segment starts
};

// Finite, 0 <= start < end; otherwise 422 "Intervalo de vídeo Twitch inválido.".
Result<void> check_hls_window(double start, double end);

// The quoted URI of an EXT-X-MAP tag's attributes, alone, resolved.
Result<std::string> parse_ext_x_map(std::string_view attributes, const FetchUrl& playlist);

Result<TwitchMediaPlaylist> parse_twitch_media_playlist(std::string_view text, const FetchUrl& playlist, double start,
                                                        double end, const HlsStop& stop);

}  // namespace varnet
