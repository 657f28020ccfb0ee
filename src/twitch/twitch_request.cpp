/*
 * Accepts a body only if its request id passes the length and character checks, then pairs the id
 * with the origin to form the operation's key.
 */
#include "twitch/twitch_request.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace varnet {

Result<TwitchOperationKey> check_twitch_request(const Json& body, std::string_view origin) {
  const std::string* id = text_member(body, "requestId");
  const auto allowed = [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; };
  // The null test comes first because the later ones dereference the pointer.
  if (!id || id->size() < 32 || id->size() > 128 || !std::all_of(id->begin(), id->end(), allowed)) {
    return Failure{"requestId Twitch inválido.", 400};
  }
  return TwitchOperationKey{std::string(origin), *id};
}

}  // namespace varnet
