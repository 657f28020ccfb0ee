/*
 * Fetches one Kick resource for a player and prepares the answer. The address must pass the
 * allow-list and have a reachable host; redirects are then followed one by one, each target
 * checked and its host learned before the next request. A playlist is read whole, rewritten and
 * answered with its new length, while any other body stays on its open connection for streaming.
 * The client settings, site headers and capped read are shared with the playback request.
 */
#include "kick/kick_proxy.hpp"

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "kick/kick_failure.hpp"
#include "kick/playlist_rewrite.hpp"
#include "net/fetch_url.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace varnet {

namespace {

// Rejects CR, LF and other control bytes. Bytes above 0x7F fail too, whether char is signed or
// not: they compare either below tab and space or above "~".
bool is_visible_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

std::string lowered_path(std::string_view address) {
  const auto url = parse_fetch_url(address);
  return url ? ascii_lower(url->path) : std::string();
}

// The first value of the field; absent when missing or holding a byte other
// than tab or space to "~".
std::optional<std::string> clean_header_value(const HttpHead& head, std::string_view name) {
  auto value = head.first(name);
  if (!value || !is_visible_text(*value)) return std::nullopt;
  return value;
}

// A media type chosen by the ending of the address's path.
std::string content_type_for_path(std::string_view address) {
  const auto url = parse_fetch_url(address);
  if (!url) return "application/octet-stream";
  const std::string path = ascii_lower(url->path);
  if (path.ends_with(".m3u8")) return "application/vnd.apple.mpegurl";
  if (path.ends_with(".ts")) return "video/mp2t";
  if (path.ends_with(".m4s")) return "video/iso.segment";
  if (path.ends_with(".mp4")) return "video/mp4";
  if (path.ends_with(".aac")) return "audio/aac";
  return "application/octet-stream";
}

// A 2xx answer still on its connection, and the address that gave it.
struct Fetched {
  HttpTransfer transfer;
  // After redirects this is the last address, the one that relative playlist entries must be
  // resolved against.
  std::string address;
};

// Expects a first address the caller has already checked; only redirect targets are checked here.
// The range, when given, is sent again on every hop.
Result<Fetched> follow_redirects(const KickEnv& env, std::string address, const std::optional<std::string>& range) {
  const Settings& settings = env.settings;
  const HttpClientConfig config = kick_client_config(settings, settings.kick_proxy_timeout_ms);
  for (int redirects = 0;; ++redirects) {
    HttpRequest request;
    request.url = address;
    request.headers = kick_site_headers(settings);
    if (range) request.headers.push_back({"Range", *range});
    auto opened = HttpTransfer::open(config, request);
    if (!opened) return kick_failure(KickFailure::Unreachable);
    HttpTransfer& transfer = *opened;
    const unsigned status = transfer.head().status;
    if (status >= 200 && status <= 299) return Fetched{std::move(transfer), std::move(address)};
    if (status < 300 || status > 399) return kick_upstream_refusal(status);
    // redirects counts the hops already followed. With a limit of 3, up to four requests are sent,
    // and a redirect answer to the fourth fails. A limit of 0 refuses the first redirect.
    if (redirects == settings.kick_max_redirects) return kick_failure(KickFailure::TooManyRedirects);
    const auto location = transfer.head().first("Location");
    if (!location || !is_visible_text(*location)) return kick_failure(KickFailure::RedirectNotAllowed);
    auto target = resolve_relative_url(address, *location);
    // Location may be relative, so it is resolved against the address that sent it, and the
    // allow-list is applied to the full result before anything is requested from it.
    if (!target || !is_allowed_kick_url(settings, *target)) return kick_failure(KickFailure::RedirectNotAllowed);
    learn_kick_host(env, *target);
    address = std::move(*target);
  }
}

// Either sign is enough: a Content-Type containing "mpegurl" in any letter case, such as
// application/x-mpegURL, or a path ending in .m3u8 when the type is missing or says something
// else.
bool is_playlist(const Fetched& fetched) {
  const auto type = clean_header_value(fetched.transfer.head(), "Content-Type");
  return (type && ascii_lower(*type).find("mpegurl") != std::string::npos) ||
         lowered_path(fetched.address).ends_with(".m3u8");
}

Result<KickProxyAnswer> playlist_answer(const KickEnv& env, Fetched fetched, std::string_view proxy_prefix) {
  auto body = read_body_capped(env.settings, fetched.transfer);
  if (!body) return body.failure();
  if (!is_valid_utf8(*body)) return kick_failure(KickFailure::InvalidPlaylist);
  auto rewritten = rewrite_kick_playlist(env, *body, fetched.address, proxy_prefix);
  if (!rewritten) return rewritten.failure();
  std::string playlist = std::move(rewritten).value();
  // Taken after rewriting, because proxy addresses change the size and the upstream length no
  // longer fits; also taken before the text is moved away.
  const std::uint64_t length = playlist.size();
  return KickProxyAnswer{length, "application/vnd.apple.mpegurl", std::nullopt, std::move(playlist), 200, false};
}

KickProxyAnswer streamed_answer(Fetched fetched) {
  const HttpHead& head = fetched.transfer.head();
  KickProxyAnswer answer;
  answer.status = static_cast<std::uint16_t>(head.status);
  answer.content_type = clean_header_value(head, "Content-Type").value_or(content_type_for_path(fetched.address));
  answer.content_range = clean_header_value(head, "Content-Range");
  answer.content_length = head.content_length;
  // A 206 shows that the origin serves ranges even when it sends no Accept-Ranges field.
  answer.accepts_ranges = head.status == 206 || head.first("Accept-Ranges").has_value();
  // The transfer moves last, once everything needed has been read from its head.
  answer.body = std::move(fetched.transfer);
  return answer;
}

}  // namespace

HttpClientConfig kick_client_config(const Settings& settings, int total_timeout_ms) {
  HttpClientConfig config;
  config.connect_timeout = std::chrono::milliseconds(settings.kick_connect_timeout_ms);
  config.total_timeout = std::chrono::milliseconds(total_timeout_ms);
  config.user_agent = settings.kick_user_agent;
  config.connect_to = settings.test_connect_to;
  config.ca_file = settings.test_ca_file;
  return config;
}

std::vector<HttpField> kick_site_headers(const Settings& settings) {
  const std::string origin = "https://" + settings.kick_site_host;
  return {{"Origin", origin}, {"Referer", origin + "/"}};
}

Result<KickProxyAnswer> kick_proxy_fetch(const KickEnv& env, std::string_view address,
                                         const std::optional<std::string>& range, std::string_view proxy_prefix) {
  if (!is_allowed_kick_url(env.settings, address)) return kick_failure(KickFailure::InvalidUrl);
  const auto url = parse_fetch_url(address);
  // The allow-list judges only the form of a delivery host; this second test also requires that
  // the host was learned from an earlier answer or redirect.
  if (!url || !is_reachable_kick_host(env, url->host)) return kick_failure(KickFailure::InvalidUrl);

  // A playlist is never asked for in part: a partial one would be rewritten
  // and served as whole.
  const bool looks_like_playlist = ascii_lower(url->path).ends_with(".m3u8");
  auto fetched = follow_redirects(env, std::string(address), looks_like_playlist ? std::nullopt : range);
  if (!fetched) return fetched.failure();
  // A redirect or the Content-Type can reveal a playlist only after the range was sent. It is then
  // fetched again without the range, starting at the address that answered, so redirects already
  // followed are not repeated.
  if (range && !looks_like_playlist && is_playlist(*fetched)) {
    const std::string playlist_address = fetched->address;
    fetched = follow_redirects(env, playlist_address, std::nullopt);
    if (!fetched) return fetched.failure();
  }
  // Tested again because the second fetch may have brought a different kind of answer.
  if (is_playlist(*fetched)) return playlist_answer(env, std::move(fetched).value(), proxy_prefix);
  return streamed_answer(std::move(fetched).value());
}

Result<std::string> read_body_capped(const Settings& settings, HttpTransfer& transfer) {
  auto body = transfer.read_all(settings.kick_body_cap);
  if (!body) {
    // Only a body over the cap becomes 413; every other read failure is reported as an unreachable
    // origin, 504.
    return kick_failure(body.failure() == HttpFailure::TooLarge ? KickFailure::PlaylistTooLarge
                                                                : KickFailure::Unreachable);
  }
  return std::move(body).value();
}

}  // namespace varnet
