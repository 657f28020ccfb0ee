#pragma once
// The Range header of a Kick request, checked but not used: the header text
// itself is what travels upstream.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace varnet {

struct ByteRangeFromTo {
  std::uint64_t first;
  std::uint64_t last;  // at least `first`
  bool operator==(const ByteRangeFromTo&) const = default;
};
struct ByteRangeFrom {
  std::uint64_t first;
  bool operator==(const ByteRangeFrom&) const = default;
};
struct ByteRangeSuffix {
  std::uint64_t length;  // above 0
  bool operator==(const ByteRangeSuffix&) const = default;
};
using ByteRangeRequest = std::variant<ByteRangeFromTo, ByteRangeFrom, ByteRangeSuffix>;

// "bytes=" and one range; absent for anything else.
std::optional<ByteRangeRequest> parse_byte_range(std::string_view header);

}  // namespace varnet
