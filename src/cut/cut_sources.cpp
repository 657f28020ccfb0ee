#include "cut/cut_sources.hpp"

#include "core/text.hpp"
#include "net/http_url.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace varnet {

namespace {

bool all_of(std::string_view text, bool (*wanted)(char)) { return std::all_of(text.begin(), text.end(), wanted); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_id_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

}  // namespace

bool is_youtube_url(const Settings& settings, std::string_view text) {
  std::string_view rest;
  if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else {
    return false;
  }
  std::string host = ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
  if (const auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  host = host.substr(0, host.find(':'));
  const std::string& apex = settings.youtube_apex_domain;
  return host == settings.youtube_short_host || host == apex || host.ends_with("." + apex);
}

std::optional<std::string> youtube_watch_url(const Settings& settings, std::string_view external_id,
                                             std::string_view canonical_url) {
  if (!canonical_url.empty() && is_youtube_url(settings, canonical_url)) return std::string(canonical_url);
  if (external_id.empty() || external_id.size() > 16 || !all_of(external_id, is_id_char)) return std::nullopt;
  return "https://" + settings.youtube_www_host + "/watch?v=" + std::string(external_id);
}

bool is_twitch_vod(const Settings& settings, std::string_view canonical_url, std::string_view external_id) {
  if (external_id.empty() || external_id.size() > 20 || !all_of(external_id, is_digit)) return false;
  const std::string bare = settings.twitch_site_domain + "/videos/" + std::string(external_id);
  return canonical_url == "https://www." + bare || canonical_url == "https://" + bare;
}

bool is_kick_vod(const Settings& settings, std::string_view canonical_url, std::string_view external_id) {
  const auto url = parse_http_url(canonical_url);
  if (!url || url->scheme != "https") return false;
  if (url->host != settings.kick_site_host && url->host != "www." + settings.kick_site_host) return false;
  std::string_view path = url->path;
  while (!path.empty()) {
    path.remove_prefix(1);  // the "/" before each segment
    const std::string_view segment = path.substr(0, path.find('/'));
    if (boost::beast::iequals(segment, external_id)) return true;
    path.remove_prefix(segment.size());
  }
  return false;
}

}  // namespace varnet
