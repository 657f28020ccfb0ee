#include "api/request.hpp"

#include "core/json_compact.hpp"
#include "core/text.hpp"

namespace varnet {

std::optional<std::string> header_value(const ApiRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (ascii_iequals(header.name, name)) return header.value;
  }
  return std::nullopt;
}

namespace {

// The body when it is UTF-8 text no longer than `limit`.
Result<std::string> read_text_body(const ApiRequest& request, std::uint64_t limit) {
  if (!request.read_body) return Failure{"Corpo inválido.", 400};
  auto body = request.read_body(limit);
  if (!body) return Failure{"Corpo inválido.", body.failure() == BodyFailure::too_large ? 413 : 400};
  if (!is_valid_utf8(*body)) return Failure{"Corpo inválido.", 400};
  return std::move(body).value();
}

}  // namespace

Result<Json> read_json_body(const ApiRequest& request, std::uint64_t limit) {
  const auto body = read_text_body(request, limit);
  if (!body) return body.failure();
  auto value = parse_json(*body);
  if (!value) return Failure{"JSON inválido.", 400};
  return std::move(*value);
}

Result<std::string> read_json_text(const ApiRequest& request, std::uint64_t limit) {
  const auto body = read_text_body(request, limit);
  if (!body) return body.failure();
  auto text = compact_json_text(*body);
  if (!text) return Failure{"JSON inválido.", 400};
  return std::move(*text);
}

}  // namespace varnet
