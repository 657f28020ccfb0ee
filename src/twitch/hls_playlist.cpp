#include "twitch/hls_playlist.hpp"

#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "twitch/hls_urls.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace varnet {

namespace {

constexpr std::size_t kLargestPlaylist = 2097152;

constexpr std::array<std::string_view, 9> kIgnoredTags = {
    "#EXT-X-VERSION",       "#EXT-X-TARGETDURATION",       "#EXT-X-MEDIA-SEQUENCE",
    "#EXT-X-PLAYLIST-TYPE", "#EXT-X-INDEPENDENT-SEGMENTS", "#EXT-X-PROGRAM-DATE-TIME",
    "#EXT-X-DATERANGE",     "#EXT-X-TWITCH-ELAPSED-SECS",  "#EXT-X-TWITCH-TOTAL-SECS"};

Failure incomplete() { return Failure{"A playlist de mídia Twitch está incompleta ou inválida.", 502}; }
Failure unsupported_tag() {
  return Failure{"Tag HLS não suportada; use uma playlist de mídia completa, sem lacunas.", 422};
}
Failure map_changed() { return Failure{"Mudanças de EXT-X-MAP ou de formato não são suportadas.", 422}; }

// The duration of an "#EXTINF:" line: digits and dots before the first comma,
// above 0 and finite.
std::optional<double> extinf_duration(std::string_view line) {
  const auto rest = line.substr(8);
  const auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto text = rest.substr(0, comma);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_digit(c) || c == '.'; })) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !(value > 0) || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The failure of a tag other than EXTINF, EXT-X-MAP and EXT-X-KEY, or none
// for an ignored tag or a comment.
std::optional<Failure> other_tag(std::string_view line, bool segment_pending, bool& end_list_seen) {
  const auto tag = line.substr(0, line.find(':'));
  if (std::find(kIgnoredTags.begin(), kIgnoredTags.end(), tag) != kIgnoredTags.end()) return std::nullopt;
  if (tag == "#EXT-X-ENDLIST") {
    if (line != tag || segment_pending) return unsupported_tag();
    end_list_seen = true;
    return std::nullopt;
  }
  if (tag == "#EXT-X-DISCONTINUITY" || tag == "#EXT-X-DISCONTINUITY-SEQUENCE") {
    return Failure{"Descontinuidades HLS Twitch não são suportadas.", 422};
  }
  if (tag == "#EXT-X-BYTERANGE") return Failure{"Segmentos HLS com BYTERANGE não são suportados.", 422};
  if (tag == "#EXT-X-SESSION-KEY") return Failure{"Criptografia HLS Twitch não é suportada.", 422};
  if (line.starts_with("#EXT")) return unsupported_tag();
  return std::nullopt;
}

}  // namespace

Result<void> check_hls_window(double start, double end) {
  if (!std::isfinite(start) || !std::isfinite(end) || !(start >= 0) || !(start < end)) {
    return Failure{"Intervalo de vídeo Twitch inválido.", 422};
  }
  return {};
}

Result<std::string> parse_ext_x_map(std::string_view attributes, const FetchUrl& playlist) {
  const auto text = trim_unicode_space(attributes);
  if (text.starts_with("BYTERANGE=")) return Failure{"EXT-X-MAP com BYTERANGE não é suportado.", 422};
  if (!text.starts_with("URI=\"")) return Failure{"EXT-X-MAP requer uma única URI entre aspas.", 422};
  const auto close = text.find('"', 5);
  if (close == std::string_view::npos) return Failure{"EXT-X-MAP inválido.", 502};
  if (!trim_unicode_space(text.substr(close + 1)).empty()) {
    return Failure{"EXT-X-MAP com BYTERANGE ou atributos adicionais não é suportado.", 422};
  }
  return resolve_segment_uri(playlist, text.substr(5, close - 5));
}

Result<TwitchMediaPlaylist> parse_twitch_media_playlist(std::string_view text, const FetchUrl& playlist, double start,
                                                        double end, const HlsStop& stop) {
  if (auto go_on = check_hls_deadline(stop); !go_on) return go_on.failure();
  if (auto window = check_hls_window(start, end); !window) return window.failure();
  if (text.size() > kLargestPlaylist) return Failure{"A playlist Twitch excedeu 2 MiB.", 413};
  const auto lines = split_lines(text);
  if (lines.empty() || lines.front().content != "#EXTM3U") return incomplete();

  double elapsed = 0;
  double pending = 0;  // the duration of an EXTINF waiting for its URI; durations are above 0
  bool end_list_seen = false;
  TwitchMediaPlaylist result;
  std::optional<double> offset;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (auto go_on = check_hls_deadline(stop); !go_on) return go_on.failure();
    const auto line = trim_unicode_space(lines[i].content);
    if (line.empty()) continue;
    if (end_list_seen && (!line.starts_with('#') || line.starts_with("#EXT"))) return incomplete();
    if (line.starts_with("#EXTINF:")) {
      const auto duration = pending > 0 ? std::nullopt : extinf_duration(line);
      if (!duration) return incomplete();
      pending = *duration;
    } else if (line.starts_with("#EXT-X-MAP:")) {
      auto map = parse_ext_x_map(line.substr(11), playlist);
      if (!map) return map.failure();
      if (!result.init_segment) {
        if (elapsed > 0) return map_changed();
        result.init_segment = std::move(*map);
      } else if (*result.init_segment != *map) {
        return map_changed();
      }
    } else if (line.starts_with("#EXT-X-KEY:")) {
      if (line != "#EXT-X-KEY:METHOD=NONE") {
        return Failure{"Playlist Twitch criptografada ou EXT-X-KEY desconhecido não é suportado.", 422};
      }
    } else if (line.starts_with('#')) {
      if (auto refused = other_tag(line, pending > 0, end_list_seen)) return *refused;
    } else {
      if (pending <= 0) return incomplete();
      const double segment_end = elapsed + pending;
      if (!std::isfinite(segment_end) || elapsed >= segment_end) return incomplete();
      auto url = resolve_segment_uri(playlist, line);
      if (!url) return url.failure();
      if (elapsed < end && segment_end > start) {
        if (!offset) offset = elapsed;
        result.segments.push_back(std::move(*url));
      }
      elapsed = segment_end;
      pending = 0;
    }
  }
  if (auto go_on = check_hls_deadline(stop); !go_on) return go_on.failure();
  if (pending > 0) return incomplete();
  if (end > elapsed || result.segments.empty()) {
    return Failure{"A playlist Twitch não cobre todo o intervalo solicitado.", 422};
  }
  result.offset = *offset;
  return result;
}

}  // namespace varnet
