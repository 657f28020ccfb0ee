/*
 * Decides whether a request names a YouTube video and builds the address for yt-dlp. The sent
 * address only answers yes or no; the result is put together from the configured host and an
 * identifier whose characters need no escaping in a query.
 */
#include "cut/cut_sources.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace varnet {

namespace {

bool is_id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

}  // namespace

bool is_youtube_url(const Settings& settings, std::string_view text) {
  // WHATWG URL readers take a backslash for a slash: "https://a\@b/" names host a.
  if (text.find('\\') != std::string_view::npos) return false;
  std::string_view rest;
  if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else {
    return false;
  }
  std::string host = ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
  if (host.find('@') != std::string::npos) return false;
  host = host.substr(0, host.find(':'));
  const std::string& apex = settings.youtube_apex_domain;
  // The added dot keeps "notexample.com" from matching an apex of "example.com".
  return host == settings.youtube_short_host || host == apex || host.ends_with("." + apex);
}

std::optional<std::string> youtube_watch_url(const Settings& settings, std::string_view external_id,
                                             std::string_view canonical_url) {
  if (!canonical_url.empty() && !is_youtube_url(settings, canonical_url)) return std::nullopt;
  // The empty test is needed because all_of is true for an empty range.
  if (external_id.empty() || external_id.size() > 16 ||
      !std::all_of(external_id.begin(), external_id.end(), is_id_char)) {
    return std::nullopt;
  }
  return "https://" + settings.youtube_www_host + "/watch?v=" + std::string(external_id);
}

}  // namespace varnet
