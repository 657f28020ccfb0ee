/*
 * Checks form_pairs against a table of queries, comparing whole lists, so a lost duplicate or a
 * changed order fails.
 */
#include "net/form_encoding.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormPairs, DecodedInOrder) {
  const struct {
    const char* query;
    // The empty piece in flag&&=x gives no pair, while =x gives one with an empty name.
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"origin=https%3A%2F%2Fexample.org%2F", {{"origin", "https://example.org/"}}},
      {"q=a+b%20c", {{"q", "a b c"}}},
      {"flag&&=x&k=", {{"flag", ""}, {"", "x"}, {"k", ""}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"e=%C3%A9", {{"e", "\xC3\xA9"}}},
      {"raw=%FF", {{"raw", "\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(form_pairs(c.query), c.pairs) << c.query;
}

}  // namespace
}  // namespace varnet
