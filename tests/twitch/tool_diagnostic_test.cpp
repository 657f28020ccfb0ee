/*
 * Compares raw tool output with the one-line diagnostic made from it: secrets replaced, control
 * characters escaped, blanks and line ends folded into single spaces, and long text cut in the
 * middle.
 */
#include "twitch/tool_diagnostic.hpp"
#include "core/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnet {
namespace {

TEST(ToolDiagnostic, RedactsSecretsAndJoinsTheOutputIntoOneLine) {
  struct Case {
    std::string text;
    std::string diagnostic;
  };
  // A URL is replaced as one word. A secret's name, in either case and even inside a longer word,
  // hides that word and the rest of its line, so line ends, including a lone CR and U+2028, must
  // be recognised before the lines are joined.
  const Case cases[] = {
      {"ERROR: fetching https://usher.ttvnw.net/vod/1.m3u8?p=1 failed", "ERROR: fetching [redacted] failed"},
      {"bad sig=abc here\nnext", "bad [redacted] [redacted] next"},
      {"got MyTOKEN=1 ok\nnext", "got [redacted] [redacted] next"},
      {"first line\r\n  second\tline\n\nthird", "first line second line third"},
      {"Authorization: Bearer abc.def\nnext line", "[redacted] [redacted] [redacted] next line"},
      {"header Cookie: a=b; c=d\rafter", "header [redacted] [redacted] [redacted] after"},
      {"x-signature=1 then\u2028more", "[redacted] [redacted] more"},
      {"bell\x07 and \x1b[31mred", "bell\\x07 and \\x1B[31mred"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_diagnostic(c.text), c.diagnostic) << c.text;
}

TEST(ToolDiagnostic, ShortensPast1000CharactersInTheMiddle) {
  const std::string thousand = std::string(500, 'a') + std::string(500, 'b');
  EXPECT_EQ(tool_diagnostic(thousand), thousand);

  // Characters, not bytes: "é" takes two.
  const std::string longer = std::string(650, 'a') + "\xC3\xA9" + std::string(350, 'z');
  const std::string shortened = tool_diagnostic(longer);
  EXPECT_EQ(code_point_count(shortened), 1005u);
  EXPECT_EQ(shortened, std::string(650, 'a') + " […] " + std::string(350, 'z'));
}

}  // namespace
}  // namespace varnet
