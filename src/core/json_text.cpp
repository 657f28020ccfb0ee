#include "core/json_text.hpp"

namespace varnet {

namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// Counts bracket nesting outside strings; only meaningful for text that then
// parses, which is the only case where its answer is used.
bool nests_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, kReplace); }

std::string compact_json(const OrderedJson& value) { return value.dump(-1, ' ', false, kReplace); }

const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string text_member_or_empty(const Json& object, std::string_view key) {
  const std::string* text = text_member(object, key);
  return text ? *text : std::string();
}

std::optional<Json> parse_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the text and would accept what
  // comes before it; no JSON text holds one.
  if (text.find('\0') != std::string_view::npos || !nests_within(text, kMaxJsonDepth)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace varnet
