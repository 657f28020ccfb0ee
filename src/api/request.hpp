#pragma once
// One request of the local API as the routes read it.

#include "api/answers.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnet {

// Why a request's body was not taken.
enum class BodyFailure { unreadable, too_large };

struct ApiRequest {
  std::string method;
  std::string target;           // exactly as in the request line
  std::vector<Header> headers;  // in arrival order
  // Reads the whole body once. One longer than `limit` bytes is refused, and
  // left unread when its length was declared.
  std::function<Result<std::string, BodyFailure>(std::uint64_t limit)> read_body;
  // Whether the client has closed its connection; asked while the route works.
  std::function<bool()> client_has_left;
};

// The first header of that name, compared ASCII case-insensitively.
std::optional<std::string> header_value(const ApiRequest& request, std::string_view name);

// The body as one JSON value, or the status and text that refuse it: 413
// past `limit`, 400 otherwise. The length and the encoding are checked
// before anything is parsed.
Result<Json> read_json_body(const ApiRequest& request, std::uint64_t limit);
// The same body as the compact text with sorted keys that its value would
// be written as, without building the value.
Result<std::string> read_json_text(const ApiRequest& request, std::uint64_t limit);

}  // namespace varnet
