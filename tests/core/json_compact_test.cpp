#include "core/json_compact.hpp"

#include "core/json_text.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

// The text must be exactly what writing the parsed value gives, whatever
// the document holds.
TEST(JsonCompact, WritesWhatTheParsedValueWouldWrite) {
  const char* documents[] = {
      R"({"b":1,"a":[true,null],"c":{"z":{},"y":[]}})",
      R"(  [ 1 , -0 , -0.0 , 1.0 , 1e2 , 1.5E-7 , 18446744073709551615 , 18446744073709551616 , -9223372036854775808 ] )",
      R"({"k":1,"k":2,"j":{"k":3,"k":[4]}})",  // a key given twice keeps its last value
      R"({"\"":1,"\\":2,"#":3,"é":4,"\u0000":5,"a\nb":6})",
      R"("\u00e9\ud83d\ude00 \/ \b\f\t")",
      R"([{"b":[{"d":1,"c":2}],"a":{"f":[[],[{}]],"e":"x"}},[],{}])",
      R"({"":{"":[""]}})",
      "42",
      "null",
  };
  for (const char* document : documents) {
    const auto parsed = parse_json(document);
    ASSERT_TRUE(parsed) << document;
    EXPECT_EQ(compact_json_text(document), compact_json(*parsed)) << document;
  }
}

TEST(JsonCompact, RefusesWhatParsingRefuses) {
  for (const char* bad : {"{", "", "{} {}", "[1,]", "nope", R"({"a" 1})", R"({1:2})", "[\"\\x\"]"}) {
    EXPECT_FALSE(compact_json_text(bad)) << bad;
  }
  EXPECT_FALSE(compact_json_text(std::string("{}\0x", 4)));
  EXPECT_FALSE(compact_json_text(std::string("1\0", 2)));
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(compact_json_text(nested(kMaxJsonDepth)), nested(kMaxJsonDepth));
  EXPECT_FALSE(compact_json_text(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(compact_json_text("{\"a\":" + nested(kMaxJsonDepth) + "}"));
}

}  // namespace
}  // namespace varnet
