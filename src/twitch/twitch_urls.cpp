#include "twitch/twitch_urls.hpp"

#include "core/text.hpp"

#include <string>

namespace varnet {

bool is_twitch_vod(const Settings& settings, std::string_view canonical_url, std::string_view external_id) {
  if (external_id.empty() || external_id.size() > 20 || !is_ascii_digits(external_id)) return false;
  const std::string bare = settings.twitch_site_domain + "/videos/" + std::string(external_id);
  return canonical_url == "https://www." + bare || canonical_url == "https://" + bare;
}

}  // namespace varnet
