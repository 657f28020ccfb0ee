#pragma once
// The answers of the local API and the CORS headers they carry. Every
// answer is complete in memory; the server adds only the framing headers.

#include "api/origins.hpp"
#include "core/json_text.hpp"

#include <string>
#include <vector>

namespace varnet {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

struct Answer {
  unsigned status = 200;
  std::vector<Header> headers;  // in the order they are sent
  std::string body;
};

std::vector<Header> api_cors_headers(const RequestOrigin& origin);
std::vector<Header> media_cors_headers(const OriginRules& rules, const RequestOrigin& origin);
Header json_content_type();

Answer json_answer(unsigned status, const Json& value, const RequestOrigin& origin);
Answer media_json_answer(const OriginRules& rules, unsigned status, const Json& value, const RequestOrigin& origin);
Answer preflight_answer(unsigned status, const RequestOrigin& origin);
Answer media_preflight_answer(const OriginRules& rules, const RequestOrigin& origin);
// An answer whose body is already compact JSON text.
Answer json_text_answer(unsigned status, std::string body, const RequestOrigin& origin);
Answer origin_refusal_answer();
std::string error_body_text(const Json& value);

// {"error": message} as a JSON answer carrying the origin.
Answer error_answer(unsigned status, std::string_view message, const RequestOrigin& origin);

}  // namespace varnet
