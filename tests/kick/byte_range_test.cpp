/*
 * Runs the Range header parser over a table of texts and compares each result with the expected
 * closed, open-ended or suffix range, or with nothing where the text has to be refused.
 */
#include "kick/byte_range.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

// The largest 64-bit number is accepted as an end, while one more, 18446744073709551616, is
// refused instead of wrapping round to 0.
TEST(ByteRange, Table) {
  const struct {
    const char* header;
    std::optional<ByteRangeRequest> parsed;
  } cases[] = {
      {"bytes=0-99", ByteRangeFromTo{0, 99}},
      {"bytes=100-", ByteRangeFrom{100}},
      {"bytes=-500", ByteRangeSuffix{500}},
      {"bytes=7-7", ByteRangeFromTo{7, 7}},
      {"bytes=+3-+9", ByteRangeFromTo{3, 9}},
      {"bytes=0-18446744073709551615", ByteRangeFromTo{0, UINT64_MAX}},
      {"bytes=5-4", std::nullopt},
      {"bytes=-0", std::nullopt},
      {"bytes=0-1,5-9", std::nullopt},
      {"bytes 0-1", std::nullopt},
      {"Bytes=0-1", std::nullopt},
      {"bytes=", std::nullopt},
      {"bytes=-", std::nullopt},
      {"bytes=5", std::nullopt},
      {"bytes=+-5", std::nullopt},
      {"bytes=++1-", std::nullopt},
      {"bytes=--5", std::nullopt},
      {"bytes= 1-2", std::nullopt},
      {"bytes=0x1-", std::nullopt},
      {"bytes=18446744073709551616-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_byte_range(c.header), c.parsed) << c.header;
}

}  // namespace
}  // namespace varnet
