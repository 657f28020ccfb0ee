// The Range header of a Kick request on any text.

#include "kick/byte_range.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto range = varnet::parse_byte_range(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!range) return 0;
  // A range such as 7-7, one byte long, is fine, but last below first has to be refused by the
  // parser, as has a suffix of zero bytes checked next.
  if (const auto* span = std::get_if<varnet::ByteRangeFromTo>(&*range); span && span->last < span->first) std::abort();
  if (const auto* suffix = std::get_if<varnet::ByteRangeSuffix>(&*range); suffix && suffix->length == 0) std::abort();
  return 0;
}
