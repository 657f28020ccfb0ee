#pragma once
// One request of the local API as the routes read it.

#include "api/answers.hpp"
#include "core/json_text.hpp"
#include "core/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnet {

struct ApiRequest {
  std::string method;
  std::string target;           // exactly as in the request line
  std::vector<Header> headers;  // in arrival order
  // Reads the whole body once; absent when it cannot be read.
  std::function<std::optional<std::string>()> read_body;
  // Whether the client has closed its connection; asked while the route works.
  std::function<bool()> client_has_left;
};

// The first header of that name, compared ASCII case-insensitively.
std::optional<std::string> header_value(const ApiRequest& request, std::string_view name);

// The body as one JSON value; fails with the 400 text that refuses it.
Result<Json> read_json_body(const ApiRequest& request);

}  // namespace varnet
