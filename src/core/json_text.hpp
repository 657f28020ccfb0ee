#pragma once
// JSON as the agent reads and writes it: objects with sorted keys, compact
// text, bytes that are not UTF-8 replaced rather than fatal, bounded nesting.

#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

using Json = nlohmann::json;                 // keys kept in sorted byte order
using OrderedJson = nlohmann::ordered_json;  // keys kept in insertion order

// Deeper documents are refused: writing them back would recurse that deep.
inline constexpr std::size_t kMaxJsonDepth = 512;

std::string compact_json(const Json& value);
std::string compact_json(const OrderedJson& value);

// A member of an object; absent when missing or when the value is no object.
const Json* json_member(const Json& object, std::string_view key);
// A member that is text; absent when missing or of another type.
const std::string* text_member(const Json& object, std::string_view key);
// The same, with what is absent read as empty text.
std::string text_member_or_empty(const Json& object, std::string_view key);

// One JSON value, or nothing when the text is not JSON (a NUL byte
// anywhere included) or nests too deep.
std::optional<Json> parse_json(std::string_view text);

}  // namespace varnet
