// A JSON body rewritten to its stored text without a tree must read exactly
// as the tree written out would, and be refused exactly when parsing refuses.

#include "core/json_compact.hpp"
#include "core/json_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto streamed = varnet::compact_json_text(text);
  const auto parsed = varnet::parse_json(text);
  if (streamed.has_value() != parsed.has_value()) std::abort();
  if (streamed && *streamed != varnet::compact_json(*parsed)) std::abort();
  return 0;
}
