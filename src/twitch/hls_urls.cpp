#include "twitch/hls_urls.hpp"

#include "core/text.hpp"
#include "core/unicode_text.hpp"

#include <algorithm>

namespace varnet {

namespace {

Failure not_allowed() { return Failure{"URL HLS Twitch não permitida.", 502}; }

bool is_blank_or_control(char32_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || is_unicode_white_space(c); }

bool is_host_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

bool same_origin(const FetchUrl& a, const FetchUrl& b) {
  return a.scheme == b.scheme && ascii_iequals(a.host, b.host) && a.port == b.port;
}

}  // namespace

Result<void> check_hls_playlist_url(std::string_view text) {
  if (text.empty() || text.find_first_of("#\\") != std::string_view::npos) return not_allowed();
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = next_code_point(text.substr(at));
    if (is_blank_or_control(c.value)) return not_allowed();
    at += c.length;
  }
  std::size_t authority = std::string_view::npos;
  if (const auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    authority = scheme_end + 3;
  } else if (text.starts_with("//")) {
    authority = 2;
  }
  if (authority == std::string_view::npos) return {};
  const auto rest = text.substr(authority);
  const auto host = rest.substr(0, rest.find_first_of("/?"));
  if (host.empty() || host.find_first_of("%:@") != std::string_view::npos) return not_allowed();
  return {};
}

bool is_plain_https_url(const FetchUrl& url) {
  return url.scheme == "https" && !url.host.empty() && !url.has_credentials && !url.port && !url.has_fragment;
}

bool is_twitch_cdn_host(const Settings& settings, std::string_view host) {
  for (std::size_t begin = 0;;) {
    const auto dot = host.find('.', begin);
    if (!is_host_label(host.substr(begin, dot == std::string_view::npos ? dot : dot - begin))) return false;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  const std::string_view video = settings.twitch_video_cdn_suffix;
  const std::string_view distribution = settings.twitch_distribution_suffix;
  if (host.size() > video.size() && host.ends_with(video)) return true;
  if (!host.ends_with(distribution)) return false;
  const auto label = host.substr(0, host.size() - distribution.size());
  return label.size() >= 2 && label.front() == 'd' && std::all_of(label.begin() + 1, label.end(), is_ascii_alnum);
}

Result<std::string> resolve_segment_uri(const FetchUrl& playlist, std::string_view reference) {
  if (auto allowed = check_hls_playlist_url(reference); !allowed) return allowed.failure();
  const auto resolved = resolve_relative_url(playlist.text, reference);
  const auto parsed = resolved ? parse_fetch_url(*resolved) : std::nullopt;
  if (!parsed) return Failure{"URI de segmento Twitch inválida.", 502};
  if (!is_plain_https_url(*parsed) || !same_origin(*parsed, playlist)) {
    return Failure{"O segmento Twitch deve usar a mesma origem HTTPS da playlist.", 502};
  }
  return parsed->text;
}

}  // namespace varnet
