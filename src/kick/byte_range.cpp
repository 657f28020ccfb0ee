/*
 * Accepts a Range header only when it holds one well-formed byte range, and tells which of three
 * forms it has. The first dash splits the text: digits before it make a range from an offset, with
 * or without an end, and nothing before it makes a suffix length.
 */
#include "kick/byte_range.hpp"

#include <charconv>

namespace varnet {

namespace {

// Written by hand: one leading "+" is allowed, which std::from_chars refuses.
std::optional<std::uint64_t> number(std::string_view text) {
  // Only one sign is removed: "++5" leaves "+5", which from_chars refuses.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses values beyond 64 bits and trailing text such as "12x".
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ByteRangeRequest> parse_byte_range(std::string_view header) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  const std::string_view spec = header.substr(kUnit.size());
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first_text = spec.substr(0, dash);
  const std::string_view last_text = spec.substr(dash + 1);
  if (!first_text.empty()) {
    const auto first = number(first_text);
    if (!first) return std::nullopt;
    if (last_text.empty()) return ByteRangeFrom{*first};
    const auto last = number(last_text);
    // Equal ends are allowed: "bytes=0-0" is one byte.
    if (!last || *last < *first) return std::nullopt;
    return ByteRangeFromTo{*first, *last};
  }
  // "bytes=-500" asks for the last 500 bytes; "bytes=-" leaves an empty text, which number()
  // refuses.
  const auto length = number(last_text);
  if (!length || *length == 0) return std::nullopt;
  return ByteRangeSuffix{*length};
}

}  // namespace varnet
