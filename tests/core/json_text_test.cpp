#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnet {
namespace {

TEST(Utf8, StrictValidation) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"S\xC3\xA3o Paulo \xE2\x82\xAC \xF0\x9F\x8E\xAC", true},
      {std::string("nul\0inside", 10), true},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"\x80", false},  // continuation without a lead
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyReplacesEachBrokenSequenceOnce) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"S\xC3\xA3o", "S\xC3\xA3o"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // a cut-short sequence is one replacement
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // no valid lead: each byte alone
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(trim_blank(" \t text \r\n"), "text");
  EXPECT_EQ(trim_blank(" \n "), "");
}

TEST(JsonText, ParsesOneValueOrNothing) {
  EXPECT_EQ(parse_json(R"({"b":1,"a":[true,null]})"), Json::parse(R"({"a":[true,null],"b":1})"));
  EXPECT_EQ(parse_json("42"), Json(42));
  for (const char* bad : {"{", "", "{} {}", "[1,]", "nope"}) EXPECT_FALSE(parse_json(bad)) << bad;
  // The parser would stop at the NUL and take what comes before for the whole.
  EXPECT_FALSE(parse_json(std::string("{}\0x", 4)));
  EXPECT_FALSE(parse_json(std::string("1\0", 2)));
}

TEST(JsonText, NestingLimit) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(parse_json(nested(100000)));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse_json("\"" + std::string(1000, '[') + "\\\"\""));
}

TEST(JsonText, CompactSortedAndNeverFatalOnBadBytes) {
  Json value;
  value["status"] = "queued";
  value["jobId"] = "j1";
  EXPECT_EQ(compact_json(value), R"({"jobId":"j1","status":"queued"})");
  EXPECT_EQ(compact_json(Json{{"id",
                               "a\xFF"
                               "b"}}),
            "{\"id\":\"a\xEF\xBF\xBD"
            "b\"}");
}

}  // namespace
}  // namespace varnet
