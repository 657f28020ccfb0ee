/*
 * Builds the address that belongs to an id and compares the caller's with it as plain text, so no
 * URL is parsed, and an added query, fragment or trailing slash is refused.
 */
#include "twitch/twitch_urls.hpp"

#include "core/text.hpp"

namespace varnet {

Result<std::string> check_twitch_vod(const Settings& settings, std::string_view external_id,
                                     std::string_view canonical_url) {
  if (external_id.empty() || external_id.size() > 20 || !is_ascii_digits(external_id)) {
    return Failure{"ID Twitch inválido.", 400};
  }
  const std::string bare = settings.twitch_site_domain + "/videos/" + std::string(external_id);
  std::string canonical = "https://www." + bare;
  if (canonical_url != canonical && canonical_url != "https://" + bare) {
    return Failure{"URL Twitch inválida ou diferente do ID informado.", 400};
  }
  return canonical;
}

bool is_twitch_vod(const Settings& settings, std::string_view canonical_url, std::string_view external_id) {
  return check_twitch_vod(settings, external_id, canonical_url).ok();
}

}  // namespace varnet
