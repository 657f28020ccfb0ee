/*
 * Decides which addresses may be fetched and builds the proxy addresses that stand for them. The
 * allow-list tests scheme, port, host and path form; a separate, bounded set remembers delivery
 * hosts, and a fetch needs both to agree. Making a proxy address from an upstream one learns its
 * host first, so that the player's later request for it is accepted. The rest reads single query
 * values and recognises video pages.
 */
#include "kick/kick_urls.hpp"

#include "core/text.hpp"
#include "net/fetch_url.hpp"
#include "net/form_encoding.hpp"
#include "net/http_url.hpp"

#include <algorithm>
#include <array>
#include <tuple>

namespace varnet {

namespace {

bool has_media_ending(std::string_view path) {
  constexpr std::array<std::string_view, 5> kEndings = {".m3u8", ".ts", ".m4s", ".mp4", ".aac"};
  return std::any_of(kEndings.begin(), kEndings.end(), [&](std::string_view e) { return path.ends_with(e); });
}

// The delivery hosts Kick names are "d" and letters and digits before the CDN suffix.
constexpr std::size_t kCdnLabelMin = 8;
// Both limits count the leading "d", so the shortest label is "d" and seven more characters.
constexpr std::size_t kCdnLabelMax = 64;

bool is_cdn_host(const Settings& settings, const std::string& host) {
  const std::string& suffix = settings.kick_cdn_suffix;
  // Compares exactly, so the host must already be lower case. The suffix test also keeps the
  // subtraction below from wrapping around.
  if (!host.ends_with(suffix) || !host.starts_with('d')) return false;
  const std::string_view label(host.data(), host.size() - suffix.size());
  // Only letters and digits pass, so a dot in the label, as in an extra subdomain, is refused.
  return label.size() >= kCdnLabelMin && label.size() <= kCdnLabelMax &&
         std::all_of(label.begin(), label.end(), is_ascii_alnum);
}

bool is_cdn_path(std::string_view path) {
  if (path.starts_with("/v1/manifest/")) return has_media_ending(path);
  // The prefix itself has three slashes, so two more must follow: /v1/segment/a/b/c passes with
  // five, /v1/segment/a/b fails with four. Segments need no media ending.
  return path.starts_with("/v1/segment/") && std::count(path.begin(), path.end(), '/') >= 5;
}

}  // namespace

namespace {

// Moves the host to the front when it is in the list; whether it was.
bool touch(std::list<std::string>& hosts, const std::string& host) {
  const auto found = std::find(hosts.begin(), hosts.end(), host);
  if (found == hosts.end()) return false;
  // splice relinks the node in place, without copying the string.
  hosts.splice(hosts.begin(), hosts, found);
  return true;
}

}  // namespace

// With room for two, learning A then B gives B, A. Looking up A gives A, B, so learning C drops B
// and leaves C, A.
void LearnedHostSet::insert(const std::string& host) {
  // A broken set learns nothing more; every lookup misses anyway.
  std::ignore = hosts_.with([&](std::list<std::string>& hosts) {
    // Capacity 0 has to leave here: the size test below would hold for an empty list, and pop_back
    // on one is undefined.
    if (capacity_ == 0 || touch(hosts, host)) return;
    if (hosts.size() >= capacity_) hosts.pop_back();
    hosts.push_front(host);
  });
}

// Not const, because a hit moves the host to the front and so protects it from being dropped next.
bool LearnedHostSet::contains(const std::string& host) {
  bool found = false;
  const bool read = hosts_.with([&](std::list<std::string>& hosts) { found = touch(hosts, host); });
  return read && found;
}

bool is_allowed_kick_url(const Settings& settings, std::string_view address) {
  const auto url = parse_fetch_url(address);
  return url && is_allowed_kick_url(settings, *url);
}

bool is_allowed_kick_url(const Settings& settings, const FetchUrl& url) {
  if (url.scheme != "https" || url.has_credentials || url.has_fragment) return false;
  if (url.port && *url.port != 443) return false;
  const std::string host = ascii_lower(url.host);
  const std::string_view path = url.path;
  // Without this, an empty host would equal a host setting left empty.
  if (host.empty()) return false;
  if (ascii_iequals(host, settings.kick_stream_host)) {
    return path.find("/ivs/") != std::string_view::npos && has_media_ending(path);
  }
  // Only this one path is open on the API host; the playback request builds its own URL and does
  // not pass through this list.
  if (ascii_iequals(host, settings.kick_api_host)) return path == "/api/v1/stream/manifest.m3u8";
  return is_cdn_host(settings, host) && is_cdn_path(path);
}

bool is_reachable_kick_host(const KickEnv& env, std::string_view host) {
  return ascii_iequals(host, env.settings.kick_api_host) || ascii_iequals(host, env.settings.kick_stream_host) ||
         env.learned_hosts.contains(ascii_lower(host));
}

void learn_kick_host(const KickEnv& env, std::string_view address) {
  if (const auto url = parse_fetch_url(address)) learn_kick_host(env, *url);
}

void learn_kick_host(const KickEnv& env, const FetchUrl& url) {
  const std::string host = ascii_lower(url.host);
  // The suffix alone decides here. The redirect, playback and rewrite code calls
  // is_allowed_kick_url beforehand, which tests the full host and path form.
  if (host.ends_with(env.settings.kick_cdn_suffix)) env.learned_hosts.insert(host);
}

std::string proxied_kick_url(const KickEnv& env, std::string_view address, std::string_view proxy_prefix) {
  learn_kick_host(env, address);
  return kick_proxy_address(proxy_prefix, address);
}

std::string proxied_kick_url(const KickEnv& env, const FetchUrl& url, std::string_view proxy_prefix) {
  learn_kick_host(env, url);
  return kick_proxy_address(proxy_prefix, url.text);
}

std::string kick_proxy_prefix(const Settings& settings, std::uint16_t api_port) {
  return "http://" + settings.api_host + ":" + std::to_string(api_port) + std::string(kKickHlsPath);
}

std::string kick_proxy_address(std::string_view proxy_prefix, std::string_view address) {
  // Unencoded, an "&" in the upstream address would end the url value early and cut off the rest
  // of its query.
  return std::string(proxy_prefix) + "?url=" + form_encode(address);
}

std::optional<std::string> single_query_value(std::string_view target, std::string_view key) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::optional<std::string> value;
  for (auto& [name, text] : form_pairs(target.substr(question + 1))) {
    if (name != key) continue;
    // A second pair with the same name makes the answer absent instead of picking one:
    // "?url=a&url=b" yields nothing.
    if (value) return std::nullopt;
    value = std::move(text);
  }
  return value;
}

std::optional<std::string> kick_url_param(std::string_view target) { return single_query_value(target, "url"); }

bool is_kick_vod(const Settings& settings, std::string_view canonical_url, std::string_view external_id) {
  const auto url = parse_http_url(canonical_url);
  if (!url || url->scheme != "https") return false;
  if (url->host != settings.kick_site_host && url->host != "www." + settings.kick_site_host) return false;
  std::string_view path = url->path;
  // Every pass starts at a "/". "/videos/abc" first gives "videos", which leaves "/abc", and then
  // "abc". Whole segments are compared, so an id that is only part of a segment does not match.
  while (!path.empty()) {
    path.remove_prefix(1);  // the "/" before each segment
    const std::string_view segment = path.substr(0, path.find('/'));
    if (ascii_iequals(segment, external_id)) return true;
    path.remove_prefix(segment.size());
  }
  return false;
}

}  // namespace varnet
