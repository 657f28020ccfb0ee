#include "api/request.hpp"

#include "core/text.hpp"

namespace varnet {

std::optional<std::string> header_value(const ApiRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (ascii_iequals(header.name, name)) return header.value;
  }
  return std::nullopt;
}

Result<Json> read_json_body(const ApiRequest& request) {
  const auto body = request.read_body ? request.read_body() : std::optional<std::string>{};
  if (!body || !is_valid_utf8(*body)) return Failure{"Corpo inválido.", 400};
  auto value = parse_json(*body);
  if (!value) return Failure{"JSON inválido.", 400};
  return std::move(*value);
}

}  // namespace varnet
