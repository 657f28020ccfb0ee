/*
 * Asks the Kick web API for the playback address of one video and hands that address to the proxy,
 * which fetches and rewrites the playlist. The id is checked for its form before it goes into the
 * request, and the returned address must pass the allow-list before it is used. The address's host
 * is then learned, a step the proxy fetch depends on. Failures at any stage come back as a Failure
 * with text and status.
 */
#include "kick/kick_playback.hpp"

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "kick/kick_failure.hpp"

#include <charconv>

namespace varnet {

bool is_kick_vod_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23, so a hyphen
    // elsewhere fails as a non-digit.
    if (hyphen_place ? text[i] != '-' : !is_ascii_hex_digit(text[i])) return false;
  }
  return true;
}

std::optional<std::string> kick_vod_id_param(std::string_view target) {
  auto value = single_query_value(target, "vodId");
  if (!value || !is_kick_vod_id(*value)) return std::nullopt;
  return value;
}

std::string kick_session_id(std::chrono::system_clock::time_point now) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  char digits[16];
  // Sixteen hex digits hold any 64-bit value, so the conversion cannot run out of room. A time
  // before the epoch counts as 0.
  const auto end =
      std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos), 16).ptr;
  // Zeros on the left fill up to 32 digits, which the fixed cuts below rely on. For 255 ns the
  // digits are "ff", 30 zeros go in front, and the result is 00000000-0000-0000-0000-0000000000ff.
  std::string hex(32 - static_cast<std::size_t>(end - digits), '0');
  hex.append(digits, end);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string kick_playback_request_body(std::string_view vod_id, std::string_view session_id) {
  const Json body = {
      {"user_session",
       {{"browser_lang", "pt-BR"},
        {"non_personalised_ads", true},
        {"player_device_id", session_id},
        {"session_id", session_id}}},
      {"video_player",
       {{"datazoom_sdk", {{"datazoom_sdk_version", "2.32.0"}, {"om_sdk_version", "1.6.6"}, {"sdk_available", false}}},
        {"google_ads_sdk", {{"sdk_available", false}}},
        {"mux_sdk", {{"sdk_available", false}}},
        {"pal_sdk", {{"nonce", ""}, {"sdk_available", false}}},
        {"player",
         {{"player_name", "web"},
          {"player_software", "IVS Player"},
          {"player_software_version", "1.56.0"},
          {"player_version", "1.56.0"}}}}},
      {"video_session",
       {{"autoplay_behaviour", "auto"},
        {"enable_sampling", false},
        {"page_type", "video"},
        {"play_muted", false},
        {"player_remote_played", false},
        {"url_path", "/videos/" + std::string(vod_id)},
        {"viewer_connection_type", "unknown"}}},
  };
  return compact_json(body);
}

Result<std::string> resolve_kick_playback(const KickEnv& env, std::string_view vod_id) {
  const Settings& settings = env.settings;
  const std::string id(vod_id);
  // The id becomes part of the URL path below; this check keeps out slashes, "?" and other
  // characters that would change the request's target.
  if (!is_kick_vod_id(id)) return kick_failure(KickFailure::InvalidUrl);

  HttpRequest request;
  request.method = "POST";
  request.url = "https://" + settings.kick_api_host + "/api/v1/stream/" + id + "/playback";
  request.headers = kick_site_headers(settings);
  request.headers.push_back({"Content-Type", "application/json"});
  request.headers.push_back({"accept", "application/json"});
  request.headers.push_back({"x-app-platform", "web"});
  request.body = kick_playback_request_body(id, kick_session_id(std::chrono::system_clock::now()));
  auto opened = HttpTransfer::open(kick_client_config(settings, settings.kick_playback_timeout_ms), request);
  if (!opened) return kick_failure(KickFailure::Unreachable);
  const unsigned status = opened->head().status;
  if (status < 200 || status > 299) return kick_upstream_refusal(status);
  auto body = read_body_capped(settings, *opened);
  if (!body) return body.failure();
  const auto answer = parse_json(*body);
  if (!answer) return kick_failure(KickFailure::InvalidPlaylist);
  const Json* vod = nullptr;
  // Each key is tested before it is read, because indexing a const JSON object with a missing key
  // is undefined. An answer of another shape leaves vod null and ends as InvalidUrl.
  if (answer->is_object() && answer->contains("playback_url") && (*answer)["playback_url"].is_object()) {
    const Json& playback = (*answer)["playback_url"];
    if (playback.contains("vod")) vod = &playback["vod"];
  }
  // The type test must come before get_ref, which throws when the value is not a string.
  if (!vod || !vod->is_string() || !is_allowed_kick_url(settings, vod->get_ref<const std::string&>())) {
    return kick_failure(KickFailure::InvalidUrl);
  }
  const std::string& address = vod->get_ref<const std::string&>();
  // kick_proxy_fetch refuses a delivery host that has not been learned, so without this step
  // kick_playback_route could fail on the address it just obtained.
  learn_kick_host(env, address);
  return address;
}

Result<KickProxyAnswer> kick_playback_route(const KickEnv& env, std::string_view vod_id,
                                            std::string_view proxy_prefix) {
  auto address = resolve_kick_playback(env, vod_id);
  if (!address) return address.failure();
  return kick_proxy_fetch(env, *address, std::nullopt, proxy_prefix);
}

}  // namespace varnet
