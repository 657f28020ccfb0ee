/*
 * Answers one clip-cut request in a single pass: the origin gate, the choice of cut, the cut
 * itself, then the finished clip or its failure. Progress does not travel in that answer; a
 * callback writes it to the job records in the shared state.
 */
#include "api/cut_routes.hpp"

#include "api/jobs.hpp"
#include "cut/cut_download.hpp"
#include "cut/kick_cut.hpp"
#include "kick/kick_urls.hpp"
#include "twitch/twitch_urls.hpp"

namespace varnet {

Answer cut_download_answer(const CutRouteContext& context, const Json& body, const RequestOrigin& origin) {
  const Settings& settings = context.settings;
  const std::string* canonical_url = text_member(body, "canonicalUrl");
  const std::string* external_id = text_member(body, "externalId");
  // Tested first in both conditions below, so a missing member is never dereferenced. A body
  // lacking either one goes to the general cut.
  const bool both = canonical_url && external_id;
  if (both && is_twitch_vod(settings, *canonical_url, *external_id) && !context.origins.is_app_or_web_origin(origin)) {
    return origin_refusal_answer();
  }

  // The callback keeps a reference to the state, which must outlive it.
  const CutEnv env{settings, context.data_folder,
                   [&state = context.state](const std::string& job_id, std::string_view status, int percent,
                                            std::string_view detail) {
                     record_cut_progress(state, job_id, status, percent, detail);
                   }};
  auto result = both && is_kick_vod(settings, *canonical_url, *external_id)
                    ? kick_cut_download(env, context.kick, context.port, body)
                    : cut_download(env, body, {context.twitch, {origin.value_or(""), context.client_has_left}});
  if (!result) return error_answer(result.failure().status, result.failure().text, origin);
  std::vector<Header> headers{{"Content-Type", "video/mp4"}};
  for (auto& header : api_cors_headers(origin)) headers.push_back(std::move(header));
  return Answer{200, std::move(headers), std::move(result).value()};
}

}  // namespace varnet
