#include "core/text.hpp"
#include "core/unicode_text.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace varnet {
namespace {

TEST(AsciiEquality, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(ascii_iequals("App.Orlenta.Example", "app.orlenta.example"));
  EXPECT_FALSE(ascii_iequals("orlenta.example", "orlenta.exampl"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

TEST(AsciiClasses, EveryByteAgainstItsListedMembers) {
  const std::string_view digits = "0123456789";
  const std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string_view hex = "0123456789abcdefABCDEF";
  const auto in = [](std::string_view members, char c) { return members.find(c) != std::string_view::npos; };
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    EXPECT_EQ(is_ascii_digit(c), in(digits, c)) << byte;
    EXPECT_EQ(is_ascii_alpha(c), in(letters, c)) << byte;
    EXPECT_EQ(is_ascii_alnum(c), in(digits, c) || in(letters, c)) << byte;
    EXPECT_EQ(is_ascii_hex_digit(c), in(hex, c)) << byte;
  }
}

TEST(SplitLines, EndsAsWrittenAndTheTextComesBackWhole) {
  using Lines = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::string text;
    Lines lines;  // content and end of each
  } cases[] = {
      {"", {}},
      {"a", {{"a", ""}}},
      {"a\n", {{"a", "\n"}}},
      {"a\r\nb\nc", {{"a", "\r\n"}, {"b", "\n"}, {"c", ""}}},
      {"\n\r\n\n", {{"", "\n"}, {"", "\r\n"}, {"", "\n"}}},
      {"a\r", {{"a\r", ""}}},  // a return with no feed after it is content
      {"a\r\r\n", {{"a\r", "\r\n"}}},
      {" \t x \n", {{" \t x ", "\n"}}},
  };
  for (const auto& c : cases) {
    Lines lines;
    std::string joined;
    for (const auto& line : split_lines(c.text)) {
      lines.emplace_back(line.content, line.end);
      joined.append(line.content).append(line.end);
    }
    EXPECT_EQ(lines, c.lines) << c.text;
    EXPECT_EQ(joined, c.text);
  }
}

TEST(CodePoints, WellFormedSequencesDecodeAndEveryIllFormedByteIsOneReplacement) {
  const struct {
    std::string_view bytes;
    char32_t value;
    std::size_t length;
  } cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x80\xA8", U'\u2028', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xC0\x80", 0xFFFD, 1},          // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xE2\x80", 0xFFFD, 1},          // cut short
      {"\xFF", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    const auto point = next_code_point(c.bytes);
    EXPECT_EQ(point.value, c.value) << testing::PrintToString(c.bytes);
    EXPECT_EQ(point.length, c.length) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace varnet
