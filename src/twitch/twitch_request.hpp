#pragma once
// The key of a cancellable Twitch operation, checked out of a request body.

#include "core/json_text.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace varnet {

struct TwitchOperationKey {
  std::string origin;  // the request's Origin header, exactly as sent
  std::string request_id;
};

// `requestId` must be 32 to 128 of A-Z, a-z, 0-9, "-" and "_"; otherwise
// (400, "requestId Twitch inválido.").
Result<TwitchOperationKey> check_twitch_request(const Json& body, std::string_view origin);

}  // namespace varnet
