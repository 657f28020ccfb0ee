/*
 * Turns a status, a body and the request's origin into a finished Answer under one of two CORS
 * policies. The general one serves any origin, while the media one gives CORS headers only to
 * origins the rules allow. error_answer goes through json_answer to json_text_answer, and each
 * builder ends in with_headers. Nothing is kept between calls.
 */
#include "api/answers.hpp"

#include <utility>

namespace varnet {

namespace {

Answer with_headers(unsigned status, std::vector<Header> headers, std::string body) {
  return Answer{status, std::move(headers), std::move(body)};
}

// Puts the content type first and then the CORS headers in their given order. An empty list still
// leaves the content type.
std::vector<Header> json_headers_then(std::vector<Header> cors) {
  std::vector<Header> headers{json_content_type()};
  headers.insert(headers.end(), std::make_move_iterator(cors.begin()), std::make_move_iterator(cors.end()));
  return headers;
}

}  // namespace

Header json_content_type() { return {"Content-Type", "application/json; charset=utf-8"}; }

std::vector<Header> api_cors_headers(const RequestOrigin& origin) {
  // An absent or empty origin gets "*"; any other is echoed back as it came.
  std::vector<Header> headers{
      {"Access-Control-Allow-Origin", origin && !origin->empty() ? *origin : "*"},
      {"Access-Control-Allow-Methods", "GET,POST,PUT,OPTIONS"},
      {"Access-Control-Allow-Headers", "Content-Type,Accept"},
      {"Access-Control-Allow-Private-Network", "true"},
  };
  // Tells caches that the answer depends on the origin, so one origin's copy is not served to
  // another. It is added for an empty origin too, but not for an absent one.
  if (origin) headers.push_back({"Vary", "Origin"});
  return headers;
}

std::vector<Header> media_cors_headers(const OriginRules& rules, const RequestOrigin& origin) {
  // Without these headers a browser keeps the answer from the page that asked. Reading *origin
  // below relies on the rules refusing an absent origin.
  if (!rules.is_allowed_web_origin(origin)) return {};
  return {
      {"Access-Control-Allow-Origin", *origin},
      {"Access-Control-Allow-Methods", "GET,OPTIONS"},
      {"Access-Control-Allow-Headers", "Range, Content-Type, Accept"},
      {"Access-Control-Allow-Private-Network", "true"},
      {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range, Content-Type"},
      {"Vary", "Origin"},
  };
}

Answer json_answer(unsigned status, const Json& value, const RequestOrigin& origin) {
  return json_text_answer(status, compact_json(value), origin);
}

Answer media_json_answer(const OriginRules& rules, unsigned status, const Json& value, const RequestOrigin& origin) {
  return with_headers(status, json_headers_then(media_cors_headers(rules, origin)), compact_json(value));
}

Answer preflight_answer(unsigned status, const RequestOrigin& origin) {
  return with_headers(status, api_cors_headers(origin), {});
}

// The status is 204 for a refused origin too; the missing CORS headers are what make the browser's
// preflight fail.
Answer media_preflight_answer(const OriginRules& rules, const RequestOrigin& origin) {
  return with_headers(204, media_cors_headers(rules, origin), {});
}

Answer json_text_answer(unsigned status, std::string body, const RequestOrigin& origin) {
  return with_headers(status, json_headers_then(api_cors_headers(origin)), std::move(body));
}

Answer origin_refusal_answer() {
  return with_headers(403, {{"Content-Type", "text/plain; charset=UTF-8"}}, "Origem não autorizada.");
}

std::string error_body_text(const Json& value) { return compact_json(value); }

Answer error_answer(unsigned status, std::string_view message, const RequestOrigin& origin) {
  return json_answer(status, Json{{"error", message}}, origin);
}

}  // namespace varnet
